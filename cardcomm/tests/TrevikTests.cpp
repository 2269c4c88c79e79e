// The Trevik driver against a scripted serial port: the exact bytes of its command frames, the
// T=0 procedure bytes it runs in transparent mode, and its error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ScriptedSerialPort.h"
#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/SerialReaders.h"
#include "errors/Errors.h"
#include "testsupport/ScriptedCardReader.h"

namespace {

using cardcomm::CardReader;
using cardcomm::CommsException;
using cardcomm::Trevik;
using cardcomm_test::ScriptedSerialPort;
using testsupport::Bytes;
using testsupport::Hex;

// The device's answer to a command frame it has accepted.
const Bytes kAck = {0x06};

// Control command c: 00 'K' 01 c c, acknowledged.
void Control(ScriptedSerialPort& port, uint8_t c) {
    // The frame is a length byte, the data and the XOR of the data as check byte. With a single
    // data byte the check byte equals it, so c appears twice.
    port.Out({0x00, 'K', 0x01, c, c}).In(kAck);
}
// Baud-rate block with its divisor, then control 00.
void Baud(ScriptedSerialPort& port, uint8_t divisor) {
    port.Out({0x00, 'H', 0x01, divisor, divisor}).In(kAck);
    Control(port, 0x00);
}
// The parameter block 00 01 .. 0A as the device reports it (check byte 0B).
void ParametersRead(ScriptedSerialPort& port) {
    Control(port, 0x21);
    port.In(Hex("40 08 0B 00 01 02 03 04 05 06 07 08 09 0A 0B"));
}
// Control 20 has to follow the acknowledged block; reading uses control 21 ahead of the data
// instead.
void ParametersWritten(ScriptedSerialPort& port, const Bytes& block) {
    port.Out(block).In(kAck);
    Control(port, 0x20);
}
// Unlike the control commands, this frame has no leading 00.
void Indicator(ScriptedSerialPort& port, uint8_t w) { port.Out({'K', 0x01, w, w}).In(kAck); }

// A reset to the T=0 card 3B 00 at 9600 baud.
void ResetToT0Card(ScriptedSerialPort& port) {
    Baud(port, 0xA0);
    port.Out({0x00, '!'}).In({'!', 0x08, 0x02, 0x3B, 0x00, 0x3B});
    Baud(port, 0xA0);
    ParametersRead(port);
    // Bytes 0-8 with byte 7 = 1 and byte 8 = 1 (T=0).
    ParametersWritten(port, Hex("00 48 09 00 01 02 03 04 05 06 01 01 07"));
}

// The port is declared before the reader because the reader is built on it and must be destroyed
// first.
struct TrevikFixture : ::testing::Test {
    ScriptedSerialPort port;
    Trevik reader{port};
    void Reset() {
        ResetToT0Card(port);
        reader.ResetCard();
        ASSERT_EQ(reader.cardState, CardReader::csCardReset);
    }
    // One T=0 command through Transmit: the header that goes to the card in transparent mode,
    // the card's bytes; the response.
    Bytes TransmitT0(const Bytes& apdu, const Bytes& header, const Bytes& card) {
        Indicator(port, 0x13);
        port.Out({0x00, 'A'}).In(kAck).Out(header);
        port.In(card).Out({0x00});
        Indicator(port, 0x12);
        uint8_t buffer[260] = {};
        std::copy(apdu.begin(), apdu.end(), buffer);
        uint16_t length = uint16_t(apdu.size());
        reader.Transmit(buffer, length, sizeof buffer);
        return Bytes(buffer, buffer + length);
    }
};

// Opening runs at 19200 baud with CTS handshake. The identification text is sent with its length
// and check byte, and sizeof text - 1 leaves out the terminating zero. The state report '#', '1'
// arrives before the acknowledge, and it must neither be taken for the acknowledge nor get lost:
// it sets the card state to present.
TEST_F(TrevikFixture, OpenIdentifiesTheExternModel) {
    port.Out({0x00, 'K', 0x01, 0x96, 0x96});
    port.In({'#', '1'});  // a state report before the acknowledge is digested
    port.In(kAck);
    Control(port, 0x99);
    const char text[] = "Trevik extern";
    Bytes id = {'I', 0x55, uint8_t(sizeof text - 1)};
    id.insert(id.end(), text, text + sizeof text - 1);
    id.push_back(0x07);  // XOR of the text
    port.In(id);
    Indicator(port, 0x12);  // idle
    reader.Open();
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(reader.name, "Trevix extern");
    EXPECT_TRUE(reader.externModel);
    EXPECT_EQ(reader.cardState, CardReader::csCardPresent);
    EXPECT_EQ(port.events.front(), "8N1 19200 cts dtr0");
    // The scripted port's own clock, so the total waiting time of Open is pinned without real
    // delays.
    EXPECT_EQ(port.clock, 300u);
}

TEST_F(TrevikFixture, OpenOnAPortThatCannotBeSetIsBusy) {
    port.formatResult = cardcomm::srNotOpen;
    EXPECT_EQ(testsupport::StatusOf([&] { reader.Open(); }), cardcomm::swComPortBusy);
}

// All three divisors fit 256 - 921600 / baud: for 9600 baud that is 256 - 96 = 160 = A0, for
// 115200 it is 256 - 8 = F8.
TEST_F(TrevikFixture, BaudRateDivisors) {
    const struct { uint32_t baud; uint8_t divisor; } cases[] = {
        {9600, 0xA0}, {19200, 0xD0}, {115200, 0xF8}};
    for (const auto& c : cases) {
        Baud(port, c.divisor);
        reader.SetBaud(c.baud);
        EXPECT_TRUE(port.Finished()) << c.baud;
    }
}

// The same state can need another code on another model, so externModel has to be set before
// SetIndicator. State 5 gives 11 on both, while codes 16 and 17 appear here for the extern model
// alone.
TEST_F(TrevikFixture, IndicatorCodesOfBothModels) {
    const struct { bool externModel; int state; uint8_t w; } cases[] = {
        {false, 0, 0x12}, {false, 1, 0x13}, {false, 4, 0x11}, {false, 5, 0x11}, {false, 9, 0x10},
        {true, 0, 0x12},  {true, 2, 0x16},  {true, 3, 0x17},  {true, 5, 0x11},  {true, 6, 0x10}};
    for (const auto& c : cases) {
        reader.externModel = c.externModel;
        Indicator(port, c.w);
        reader.SetIndicator(c.state);
        EXPECT_TRUE(port.Finished()) << c.externModel << " " << c.state;
    }
}

TEST_F(TrevikFixture, ResetReadsTheAtrAndSetsTheDevice) {
    Reset();
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), Hex("3B 00"));
    ASSERT_TRUE(reader.protocol);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
    EXPECT_FALSE(reader.inverseConvention);
}

// Second byte 03 instead of 08 makes this another answer than an ATR, which is worth a retry. Five
// '!' commands are sent in all, but the baud rate is set just once, before the first.
TEST_F(TrevikFixture, ResetRetriesOtherAnswersAndGivesUpAfterFive) {
    for (int i = 0; i < 5; ++i) {
        if (i == 0) Baud(port, 0xA0);
        port.Out({0x00, '!'}).In({'!', 0x03, 0x02, 0xAA, 0xBB, 0xCC});
    }
    EXPECT_EQ(testsupport::StatusOf([&] { reader.ResetCard(); }), cardcomm::swCardError);
    EXPECT_TRUE(port.Finished());
}

// These failures end the reset at once; no second '!' is scripted. The ATR limit is 33 bytes with
// TS, so an announced 34 is refused before any ATR byte arrives.
TEST_F(TrevikFixture, ResetFailures) {
    const struct { const char* answer; int32_t status; } cases[] = {
        {"21 08 22", cardcomm::swBadATR},             // 34 ATR bytes announced
        {"21 08 02 3B 00 3A", cardcomm::swCardReaderError},  // wrong check byte
        {"0F", cardcomm::swNoCardInReader},           // the card went away
    };
    for (const auto& c : cases) {
        // A fresh port and reader per case, so that no state or unread bytes of a failed reset
        // reach the next one.
        ScriptedSerialPort p;
        Trevik r(p);
        Baud(p, 0xA0);
        p.Out({0x00, '!'}).In(Hex(c.answer));
        EXPECT_EQ(testsupport::StatusOf([&] { r.ResetCard(); }), c.status) << c.answer;
    }
}

// Procedure byte 60 only asks for more time and B0, equal to INS, releases all the data. Neither
// may show up in the response, which is the two data bytes and the status word.
TEST_F(TrevikFixture, T0CommandThatReadsData) {
    Reset();
    const Bytes read = Hex("00 B0 00 00 02");
    EXPECT_EQ(TransmitT0(read, read, Hex("60 B0 12 34 90 00")), Hex("12 34 90 00"));
    EXPECT_TRUE(port.Finished());
}

// D6 XOR FF = 29 asks for a single byte, so AA goes alone and the driver waits for the next
// procedure byte before it sends BB. Each stretch towards the card starts with its own 00 'A' and
// acknowledge.
TEST_F(TrevikFixture, T0CommandThatSendsDataByteByByte) {
    Reset();
    Indicator(port, 0x13);
    port.Out({0x00, 'A'}).In(kAck).Out(Hex("00 D6 00 00 02"));
    // INS XOR FF asks for one byte, then INS for the rest.
    port.In({0x29}).Out({0x00, 'A'}).In(kAck).Out({0xAA});
    port.In({0xD6}).Out({0x00, 'A'}).In(kAck).Out({0xBB});
    port.In(Hex("90 00")).Out({0x00});
    Indicator(port, 0x12);
    uint8_t buffer[260] = {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    uint16_t length = 7;
    reader.Transmit(buffer, length, sizeof buffer);
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("90 00"));
}

// Card bytes beyond the status word stay on the line; they are dropped before the driver sends
// again, so that the next command still reads its own answers.
TEST_F(TrevikFixture, BytesBeyondAT0AnswerDoNotSpoilTheNextCommand) {
    Reset();
    const Bytes read = Hex("00 B0 00 00 02");
    EXPECT_EQ(TransmitT0(read, read, Hex("60 B0 12 34 90 00 77 88")), Hex("12 34 90 00"));
    // The command has four bytes, but a T=0 header always has five, so P3 = 00 is added on the way
    // to the card.
    EXPECT_EQ(TransmitT0(Hex("00 20 00 00"), Hex("00 20 00 00 00"), Hex("63 C2")), Hex("63 C2"));
    EXPECT_TRUE(port.Finished());
}

// For INS B0 the byte 55 is neither B0 nor its complement 4F, nor 60, nor the start of a status
// word. After either failure 00 must still be sent to leave transparent mode, and indicator 11
// replaces the idle code 12.
TEST_F(TrevikFixture, T0FailuresLeaveTransparentModeAndLightTheErrorIndicator) {
    const struct { const char* card; int32_t status; } cases[] = {
        {"55", cardcomm::swT0Error},      // not a procedure byte
        {"B0 12", cardcomm::swCardTimedOut},  // one data byte of two
    };
    for (const auto& c : cases) {
        ScriptedSerialPort p;
        Trevik r(p);
        ResetToT0Card(p);
        r.ResetCard();
        Indicator(p, 0x13);
        p.Out({0x00, 'A'}).In(kAck).Out(Hex("00 B0 00 00 02")).In(Hex(c.card)).Out({0x00});
        Indicator(p, 0x11);
        uint8_t buffer[260] = {0x00, 0xB0, 0x00, 0x00, 0x02};
        uint16_t length = 5;
        EXPECT_EQ(testsupport::StatusOf([&] { r.Transmit(buffer, length, sizeof buffer); }), c.status) << c.card;
        EXPECT_TRUE(p.Finished()) << c.card;
    }
}

// Transparent mode was never acknowledged, so no 00 to leave it is expected, only the error
// indicator.
TEST_F(TrevikFixture, RemovalReportMovesTheStateAndCardGoneEndsTheCommand) {
    Reset();
    Indicator(port, 0x13);
    // The report alone only marks the card pulled; 0F then ends the wait for the acknowledge.
    port.Out({0x00, 'A'}).In({'#', '0', 0x0F});
    Indicator(port, 0x11);
    uint8_t buffer[260] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    uint16_t length = 5;
    EXPECT_EQ(testsupport::StatusOf([&] { reader.Transmit(buffer, length, sizeof buffer); }), cardcomm::swCardPulled);
    EXPECT_EQ(reader.cardState, CardReader::csCardPulled);
    EXPECT_TRUE(port.Finished());
}

// LEN = 04 makes a block of 3 + 4 + 1 = 8 bytes. With a capacity of 5 the remaining three are
// still read from the port but not stored, and the EE at index 5 proves that the write stopped
// there. Reporting 8 lets the caller notice that the block was cut.
TEST_F(TrevikFixture, T1AnswerLongerThanTheCapacityIsCutToIt) {
    // Sets the state directly, so the exchange can be tested without scripting a reset.
    reader.cardState = CardReader::csCardReset;
    const Bytes block = Hex("00 00 01 AA AB");
    port.Out({'A'}).In(kAck).Out(block).In(Hex("00 00 04 01 02 03 04 04")).Out({0x00});
    uint8_t answer[16];
    std::memset(answer, 0xEE, sizeof answer);
    uint16_t received = 0;
    reader.ExchangeT1Block(block.data(), uint16_t(block.size()), answer, received, 5, 1000, 100);
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(received, 8);  // the full block length is reported
    EXPECT_EQ(Bytes(answer, answer + 6), Hex("00 00 04 01 02 EE"));
}

// Bytes 3 and 4 of the parameter block form a word, high byte first. It becomes 0064 = 100, the
// wait passed in, before the frame and 063F after it. The parameters are read afresh before both
// writes, and getting no answer is not an error here.
TEST_F(TrevikFixture, RawExchangeWithoutAnswerSetsTheWaitWordAroundIt) {
    reader.cardState = CardReader::csCardReset;
    reader.MarkShortFrame();
    ParametersRead(port);
    ParametersWritten(port, Hex("00 48 09 00 01 02 00 64 05 06 07 0A 69"));
    port.Out({'a'}).In(kAck).Out({0x01, 0x26});
    ParametersRead(port);
    ParametersWritten(port, Hex("00 48 09 00 01 02 06 3F 05 06 07 0A 34"));
    const uint8_t frame[] = {0x26};
    uint8_t answer[4];
    uint16_t expected = 0;
    reader.ExchangeRaw(frame, 1, answer, expected, 100, 100);
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(port.clock, 250u);
}

// A stray byte such as 'x' is skipped until '#' starts a report. '1' means present, '0' raises the
// no-card status and any other digit, here 7, counts as a reader error.
TEST_F(TrevikFixture, CheckCardDigestsReports) {
    port.In({'x', '#', '1'});
    reader.CheckCard();
    EXPECT_EQ(reader.cardState, CardReader::csCardPresent);
    port.In({'#', '0'});
    EXPECT_EQ(testsupport::StatusOf([&] { reader.CheckCard(); }), cardcomm::swNoCardInReader);
    port.In({'#', '7'});
    EXPECT_EQ(testsupport::StatusOf([&] { reader.CheckCard(); }), cardcomm::swCardReaderError);
}

// A failed write is reported as a missing reader. PowerDown differs: its indicator command 10
// stays without acknowledge, and the test fails if that leads to an exception.
TEST_F(TrevikFixture, WriteFailureMeansNoReaderAndPowerDownStaysQuiet) {
    port.failWrites = true;
    EXPECT_EQ(testsupport::StatusOf([&] { reader.SetIndicator(0); }), cardcomm::swNoCardReader);
    port.failWrites = false;
    reader.externModel = true;
    port.Out({'K', 0x01, 0x10, 0x10});  // never acknowledged
    reader.PowerDown();
    EXPECT_TRUE(port.Finished());
}

// ---- Model detection -----------------------------------------------------------------------------

TEST(DetectSerialReader, CtsThatStaysOnIsATrevik) {
    ScriptedSerialPort port;
    port.cts = {true, true};
    cardcomm::CardReaderManager manager;
    // The caller owns the returned reader. It is declared after the port and therefore destroyed
    // before it.
    std::unique_ptr<CardReader> reader(manager.DetectSerialReader(port));
    EXPECT_NE(dynamic_cast<Trevik*>(reader.get()), nullptr);
    const std::vector<std::string> steps = {"8N1 9600 dtr0", "pause 100", "RTS on", "pause 100",
                                            "RTS off"};
    EXPECT_EQ(port.events, steps);
}

// CTS that is on and then off means EM-Marin. With CTS off from the start, DSR decides between
// GemCore when on and Pondrel when off.
TEST(DetectSerialReader, ModemLinesChooseTheModel) {
    const struct { std::deque<bool> cts, dsr; const char* model; } cases[] = {
        {{true, false}, {false}, "EM-Marin"}, {{false}, {true}, "GemCore"}, {{false}, {false}, "Pondrel"}};
    for (const auto& c : cases) {
        ScriptedSerialPort port;
        port.cts = c.cts;
        port.dsr = c.dsr;
        cardcomm::CardReaderManager manager;
        std::unique_ptr<CardReader> reader(manager.DetectSerialReader(port));
        const std::string model = c.model;
        EXPECT_EQ(dynamic_cast<cardcomm::EMMarinReader*>(reader.get()) != nullptr, model == "EM-Marin");
        EXPECT_EQ(dynamic_cast<cardcomm::GemCore*>(reader.get()) != nullptr, model == "GemCore");
        EXPECT_EQ(dynamic_cast<cardcomm::Pondrel*>(reader.get()) != nullptr, model == "Pondrel");
        // For the two models told apart by DSR, the last steps must be DTR on and a pause of 100.
        if (model != "EM-Marin") {
            EXPECT_EQ(port.events.back(), "pause 100") << model;
            EXPECT_EQ(port.events[port.events.size() - 2], "DTR on") << model;
        }
    }
}

TEST(DetectSerialReader, PortThatCannotBeSetIsBusy) {
    ScriptedSerialPort port;
    port.formatResult = cardcomm::srNotOpen;
    cardcomm::CardReaderManager manager;
    EXPECT_EQ(testsupport::StatusOf([&] { manager.DetectSerialReader(port); }), cardcomm::swComPortBusy);
}

}  // namespace
