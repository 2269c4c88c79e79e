// The EM-Marin kit driver against a scripted serial port: the modem-line probe, the kit commands
// around an activation, the ATR in both conventions, echoed sends and PPS to 115200 baud.
#include <gtest/gtest.h>

#include <algorithm>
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
using cardcomm::EMMarinReader;
using cardcomm_test::ScriptedSerialPort;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::Inverse;
using testsupport::StatusOf;

// Bytes the driver writes, each heard back as an echo.
void Echoed(ScriptedSerialPort& port, const Bytes& bytes) { port.Out(bytes).In(bytes); }

struct EMMarinFixture : ::testing::Test {
    ScriptedSerialPort port;
    EMMarinReader reader{port};

    EMMarinFixture() {
        port.dcd = {true};
        // DSR comes on after the power-off command and is off when the activation starts.
        port.dsr = {true, false};
    }
    // The kit's side of an activation up to the ATR, as it is on the line.
    void Activation(const Bytes& atrOnLine) { port.Out({0xDF}).Out({0x57}).In(atrOnLine); }
};

TEST_F(EMMarinFixture, OpenProbesTheKitByItsModemLines) {
    port.cts = {false, true};  // off while RTS is on, on once RTS is off
    reader.Open();
    EXPECT_EQ(reader.name, "EM-Marin EMSK4600");
    const std::vector<std::string> steps = {"8E2 9600", "RTS on", "DTR on", "RTS off", "RTS on", "DTR off", "discard"};
    EXPECT_EQ(port.events, steps);

    const struct {
        const char* what;
        std::deque<bool> cts;
    } failures[] = {{"CTS stays on while RTS is raised", {true}}, {"CTS never on", {false}}};
    for (const auto& f : failures) {
        ScriptedSerialPort p;
        p.cts = f.cts;
        EMMarinReader r(p);
        EXPECT_EQ(StatusOf([&] { r.Open(); }), cardcomm::swNoCardReader) << f.what;
        EXPECT_EQ(p.clock, 100u) << f.what;
    }
    ScriptedSerialPort busy;
    busy.formatResult = cardcomm::srNotOpen;
    EMMarinReader b(busy);
    EXPECT_EQ(StatusOf([&] { b.Open(); }), cardcomm::swComPortBusy);
}

TEST_F(EMMarinFixture, ResetOfADirectConventionCard) {
    Activation(Hex("3B 00"));
    reader.ResetCard();
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), Hex("3B 00"));
    EXPECT_FALSE(reader.inverseConvention);
    EXPECT_EQ(reader.cardState, CardReader::csCardReset);
    const std::vector<std::string> steps = {
        "8E2 115200", "RTS on", "DTR on", "pause 10", "DTR off", "8E2 9600",  // power off
        "pause 10", "pause 10",                                              // no DSR to clear
        "RTS off", "DTR on", "RTS on", "DTR off",                             // 57 and the ATR
        "pause 20"};
    EXPECT_EQ(port.events, steps);
}

TEST_F(EMMarinFixture, InverseConventionCardIsTranslatedBothWaysOnACopy) {
    // TS 3F reads as 03 in the direct convention; the rest of the ATR is on the line inverted.
    Activation(Inverse(Hex("3F 00")));
    reader.ResetCard();
    EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), Hex("3F 00"));
    EXPECT_TRUE(reader.inverseConvention);
    EXPECT_NE(std::find(port.events.begin(), port.events.end(), "parity 1"), port.events.end());

    // UPDATE with two data bytes: header in chunks of 4 and 1, then the data after INS.
    Echoed(port, Inverse(Hex("00 D6 00 00")));
    Echoed(port, Inverse(Hex("02")));
    port.In(Inverse(Hex("D6")));
    Echoed(port, Inverse(Hex("AA")));
    Echoed(port, Inverse(Hex("BB")));
    port.In(Inverse(Hex("90 00")));
    const Bytes command = Hex("00 D6 00 00 02 AA BB");
    Bytes buffer = command;
    uint8_t sw[2];
    reader.SendT0Data(buffer.data(), sw, 100);
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(Bytes(sw, sw + 2), Hex("90 00"));
    EXPECT_EQ(buffer, command);  // sent again, it would send the same bytes
}

TEST_F(EMMarinFixture, PpsTo115200WithT1IsFollowedByTheIfsRequest) {
    // T=1 card with TA1 18 (F 372, D 12): 3B 90 18 01, TCK 89.
    Activation(Hex("3B 90 18 01 89"));
    Echoed(port, Hex("FF 11 18"));
    Echoed(port, Hex("F6"));
    port.In(Hex("FF 11 18 F6"));             // accepted as proposed
    port.Out({0x13});                        // the card line to 115200
    Echoed(port, Hex("00 C1 01 0B"));
    Echoed(port, Hex("CB"));
    port.In(Hex("00 E1 01 0B EB"));          // not examined
    reader.ResetCard();
    EXPECT_TRUE(port.Finished());
    ASSERT_TRUE(reader.protocol);
    EXPECT_EQ(reader.protocol->protocolNumber, 1);
    EXPECT_EQ(reader.protocol->baudRate, 115200);
    EXPECT_TRUE(reader.highSpeed);
    const std::vector<std::string> toggle = {"8E2 115200", "RTS off", "DTR off", "pause 10", "RTS on", "DTR off"};
    EXPECT_TRUE(std::search(port.events.begin(), port.events.end(), toggle.begin(), toggle.end()) != port.events.end());
}

TEST_F(EMMarinFixture, EchoedSendsGoInChunksWithTheLastByteAlone) {
    Bytes bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    Echoed(port, Bytes(bytes.begin(), bytes.begin() + 16));
    Echoed(port, Bytes(bytes.begin() + 16, bytes.begin() + 19));
    Echoed(port, Bytes(bytes.begin() + 19, bytes.end()));
    uint16_t expected = 0;
    reader.ExchangeRaw(bytes.data(), uint16_t(bytes.size()), nullptr, expected, 100, 100);
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(port.writeSizes, (std::vector<size_t>{16, 3, 1}));
    EXPECT_EQ(port.clock, 250u);

    const struct {
        const char* what;
        Bytes echo;
        int32_t status;
    } failures[] = {{"echo differs", Hex("01 03"), cardcomm::swCardReaderError},
                    {"no echo", Hex("01"), cardcomm::swCardTimedOut}};
    for (const auto& f : failures) {
        ScriptedSerialPort p;
        EMMarinReader r(p);
        p.Out(Hex("01 02")).In(f.echo);
        const uint8_t two[] = {0x01, 0x02, 0x03};
        uint16_t none = 0;
        EXPECT_EQ(StatusOf([&] { r.ExchangeRaw(two, 3, nullptr, none, 100, 100); }), f.status) << f.what;
    }
    ScriptedSerialPort p;
    p.failWrites = true;
    EMMarinReader r(p);
    uint16_t none = 0;
    EXPECT_EQ(StatusOf([&] { r.ExchangeRaw(bytes.data(), 1, nullptr, none, 100, 100); }), cardcomm::swNoCardReader);
}

TEST_F(EMMarinFixture, T0CaseTwoWithP3ZeroExpectsNoData) {
    reader.cardState = CardReader::csCardReset;
    Echoed(port, Hex("00 C0 00 00"));
    Echoed(port, Hex("00"));
    port.In(Hex("60 6A 82"));  // a null byte, then the status word
    const uint8_t header[5] = {0x00, 0xC0, 0x00, 0x00, 0x00};
    uint8_t receive[cardcomm::ProcessorCardReader::T0ReceiveCapacity];
    EXPECT_EQ(reader.ReceiveT0Data(header, receive, 100), 2);
    EXPECT_EQ(Bytes(receive, receive + 2), Hex("6A 82"));
    EXPECT_TRUE(port.Finished());
    // Nothing is sent after an error either.
    Echoed(port, Hex("00 C0 00 00"));
    Echoed(port, Hex("00"));
    port.In(Hex("3F"));  // the complement of INS with nothing to move
    EXPECT_EQ(StatusOf([&] { reader.ReceiveT0Data(header, receive, 100); }), cardcomm::swT0Error);
    EXPECT_TRUE(port.Finished());
    reader.cardState = CardReader::csCardPulled;
    EXPECT_EQ(StatusOf([&] { reader.ReceiveT0Data(header, receive, 100); }), cardcomm::swCardPulled);
}

// Card bytes beyond the status word stay on the line; they are dropped before the next command
// goes out, so that they are taken neither for its echo nor for its answer.
TEST_F(EMMarinFixture, BytesBeyondAnAnswerDoNotSpoilTheNextCommand) {
    reader.cardState = CardReader::csCardReset;
    Echoed(port, Hex("00 C0 00 00"));
    Echoed(port, Hex("00"));
    port.In(Hex("6A 82 55 66"));
    const uint8_t header[5] = {0x00, 0xC0, 0x00, 0x00, 0x00};
    uint8_t receive[cardcomm::ProcessorCardReader::T0ReceiveCapacity];
    EXPECT_EQ(reader.ReceiveT0Data(header, receive, 100), 2);
    EXPECT_EQ(Bytes(receive, receive + 2), Hex("6A 82"));
    Echoed(port, Hex("00 20 00 00"));
    Echoed(port, Hex("00"));
    port.In(Hex("63 C2"));
    const uint8_t verify[5] = {0x00, 0x20, 0x00, 0x00, 0x00};
    uint8_t sw[2] = {};
    EXPECT_EQ(StatusOf([&] { reader.SendT0Header(verify, sw, 100); }), 0);
    EXPECT_EQ(Bytes(sw, sw + 2), Hex("63 C2"));
    EXPECT_TRUE(port.Finished());
}

TEST_F(EMMarinFixture, ActivationFailures) {
    {
        ScriptedSerialPort p;
        p.dcd = {false};
        EMMarinReader r(p);
        EXPECT_EQ(StatusOf([&] { r.ResetCard(); }), cardcomm::swNoCardInReader);
        EXPECT_TRUE(p.written.empty());
    }
    {
        // The kit never raises DSR after the power-off command: 100 waits of 10 ms.
        ScriptedSerialPort p;
        p.dcd = {true};
        p.dsr = {false};
        EMMarinReader r(p);
        p.Out({0xDF});
        EXPECT_EQ(StatusOf([&] { r.ResetCard(); }), cardcomm::swCardReaderError);
        EXPECT_EQ(p.clock, 1000u);
    }
    {
        // 33 bytes without a complete ATR: every TD announces another.
        Activation(testsupport::operator+(Hex("3B"), Bytes(32, 0x80)));
        EXPECT_EQ(StatusOf([&] { reader.ResetCard(); }), cardcomm::swBadATR);
    }
    {
        ScriptedSerialPort p;
        p.dcd = {true};
        p.dsr = {true, false};
        EMMarinReader r(p);
        p.Out({0xDF}).Out({0x57}).In(Hex("00 55"));  // noise, then nothing
        EXPECT_EQ(StatusOf([&] { r.ResetCard(); }), cardcomm::swCardTimedOut);
    }
}

TEST_F(EMMarinFixture, PowerDownOnlyAfterOpenAndQuietOnFailure) {
    reader.PowerDown();
    EXPECT_TRUE(port.written.empty());
    port.cts = {false, true};
    reader.Open();
    port.events.clear();
    port.Out({0xDF});
    reader.PowerDown();
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(port.events.back(), "DTR off");
    EXPECT_EQ(port.events[port.events.size() - 2], "RTS off");
    port.failWrites = true;
    reader.PowerDown();
}

}  // namespace
