// The Pondrel driver against a scripted serial port: its ASCII-hex frames, the greeting and speed
// switch at open, the card reports that may come before any answer, and its error paths.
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
using cardcomm::Pondrel;
using cardcomm_test::ScriptedSerialPort;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::StatusOf;
using testsupport::operator+;

// Characters as they go over the line ("\x02" "0101..." "\x03").
Bytes Line(const std::string& characters) { return Bytes(characters.begin(), characters.end()); }

// STX, the bytes and their exclusive-or as upper-case hex pairs, ETX.
Bytes HexFrame(Bytes bytes) {
    // The check starts from 0, so a whole frame including its check byte comes to 0. For 01 90 00
    // 00 the check is 91 and the frame text reads 0190000091 between STX and ETX.
    uint8_t x = 0;
    for (uint8_t b : bytes) x ^= b;
    bytes.push_back(x);
    std::string text = "\x02";
    // Two hex digits and the terminating zero that snprintf writes need exactly three bytes.
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return Line(text + "\x03");
}

void AppendLength(Bytes& b, size_t n) {
    // Lengths up to 254 fit one byte. FF is the marker for the long form, so 255 itself already
    // needs three bytes: FF 00 FF.
    if (n <= 254) {
        b.push_back(uint8_t(n));
    } else {
        b.insert(b.end(), {0xFF, uint8_t(n >> 8), uint8_t(n)});
    }
}

// Host to reader: address 01, command, length, data.
Bytes HostFrame(uint8_t command, const Bytes& data = {}) {
    Bytes b = {0x01, command};
    AppendLength(b, data.size());
    b.insert(b.end(), data.begin(), data.end());
    return HexFrame(b);
}

// Reader to host: address 01, status, length, data.
Bytes ReaderFrame(uint16_t status, const Bytes& data = {}) {
    // The status travels high byte first. Card reports such as FF01 and FF02 have this same shape,
    // so a reader of frames can tell them from answers only by the status value.
    Bytes b = {0x01, uint8_t(status >> 8), uint8_t(status)};
    AppendLength(b, data.size());
    b.insert(b.end(), data.begin(), data.end());
    return HexFrame(b);
}

const Bytes kOk = ReaderFrame(0x9000);

// The device's side of Open: greeting, the speed switch, the 16-byte identification.
void OpenScript(ScriptedSerialPort& port, bool cardPresent) {
    // Greeting FF00 with the byte 12: 01^FF^00^01^12 = ED.
    port.In(Line("\x02" "01FF000112ED" "\x03"));
    // Command 03 with 00 02: 01^03^02^00^02 = 02.
    port.Out(Line("\x02" "010302000202" "\x03")).In(kOk);
    // The text has 10 characters. Five zeros and the presence byte bring it to 16, and the zeros
    // must not show up in the reader's name.
    Bytes info = Line("PR-40 v1.2");
    info.insert(info.end(), {0, 0, 0, 0, 0, uint8_t(cardPresent ? 0x01 : 0x00)});
    port.Out(Line("\x02" "01010000" "\x03")).In(ReaderFrame(0x9000, info));
}

// T0 is 00, so the ATR announces no interface bytes and no historical bytes, and the protocol
// falls back to T=0.
const Bytes kT0Atr = Hex("3B 00");

struct PondrelFixture : ::testing::Test {
    ScriptedSerialPort port;
    // Members are constructed in the order they are declared, so the port has to stay above the
    // reader that is built from it.
    Pondrel reader{port};

    // Brings the reader to a reset T=0 card without running Open. The state is set to present by
    // hand, because from the reset state ResetCard would send command 81 first and the script
    // would not match. A failed ASSERT leaves only this helper, not the test that called it.
    void Reset() {
        reader.cardState = CardReader::csCardPresent;
        port.Out(HostFrame(0x80)).In(ReaderFrame(0x9000, kT0Atr));
        reader.ResetCard();
        ASSERT_EQ(reader.cardState, CardReader::csCardReset);
    }
};

TEST_F(PondrelFixture, OpenTakesTheGreetingSwitchesTo28800AndNamesTheReader) {
    // The whole conversation is scripted before the call, since Open runs through to its end
    // without returning to the test.
    OpenScript(port, true);
    reader.Open();
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(reader.name, "Pondrel PR-40 v1.2");
    EXPECT_EQ(reader.cardState, CardReader::csCardPresent);
    // The list fixes the order of the line control: DTR drops and old input is purged before the
    // port is set to 9600, and 28800 is set only after that and a further pause.
    const std::vector<std::string> steps = {"DTR off", "pause 100", "purge", "8N1 9600 dtr1", "pause 50",
                                            "8N1 28800 dtr1"};
    EXPECT_EQ(port.events, steps);
}

TEST_F(PondrelFixture, OpenFailures) {
    const Bytes greeting = Line("\x02" "01FF000112ED" "\x03");
    const Bytes speed = Line("\x02" "010302000202" "\x03");
    const struct {
        const char* what;
        // Each row holds the conversation up to the point of failure. True becomes an Out step,
        // bytes expected from the driver, and false an In step, bytes the device sends.
        std::vector<std::pair<bool, Bytes>> script;  // (written by the driver, bytes)
        int32_t status;
    } cases[] = {
        {"nothing attached", {}, cardcomm::swNoCardReader},
        {"greeting with another byte", {{false, ReaderFrame(0xFF00, {0x13})}}, cardcomm::swCardReaderError},
        {"speed switch refused", {{false, greeting}, {true, speed}, {false, ReaderFrame(0x6030)}},
         cardcomm::swPTSError},
        {"speed switch answered with data", {{false, greeting}, {true, speed}, {false, ReaderFrame(0x9000, {1})}},
         cardcomm::swCardReaderError},
        {"short identification",
         {{false, greeting}, {true, speed}, {false, kOk}, {true, HostFrame(0x01)},
          {false, ReaderFrame(0x9000, Bytes(15, 0x41))}},
         cardcomm::swCardReaderError},
    };
    for (const auto& c : cases) {
        // A new port and driver for each row keep the state of one failed open out of the next.
        ScriptedSerialPort p;
        Pondrel r(p);
        for (const auto& [out, bytes] : c.script) out ? p.Out(bytes) : p.In(bytes);
        EXPECT_EQ(StatusOf([&] { r.Open(); }), c.status) << c.what;
        EXPECT_TRUE(p.Finished()) << c.what;
    }
    // With nothing attached the greeting is waited for 2 seconds.
    ScriptedSerialPort silent;
    Pondrel r(silent);
    EXPECT_EQ(StatusOf([&] { r.Open(); }), cardcomm::swNoCardReader);
    // The clock is the port's own, so the wait is measured without real time passing. The lower
    // bound catches a driver that gives up early, the upper one a driver that waits a second time.
    EXPECT_GE(silent.clock, 2000u);
    EXPECT_LT(silent.clock, 3000u);

    ScriptedSerialPort busy;
    // This has to be set before Open, which meets it when it sets the line format.
    busy.formatResult = cardcomm::srNotOpen;
    Pondrel b(busy);
    EXPECT_EQ(StatusOf([&] { b.Open(); }), cardcomm::swComPortBusy);
}

TEST_F(PondrelFixture, ResetPowersAResetCardDownFirstAndAbsorbsReports) {
    Reset();
    EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), kT0Atr);
    ASSERT_TRUE(reader.protocol);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
    // The second reset powers down, and a removal and insertion report before the ATR are taken in
    // their stride.
    port.Out(HostFrame(0x81)).In(kOk);
    // Neither report ends the exchange: ResetCard goes on reading until a frame with another
    // status arrives. The removal must not stick either, as the state afterwards is csCardReset.
    port.Out(HostFrame(0x80)).In(ReaderFrame(0xFF02)).In(ReaderFrame(0xFF01));
    port.In(ReaderFrame(0x9000, Hex("3B 00")));
    reader.ResetCard();
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(reader.cardState, CardReader::csCardReset);
}

TEST_F(PondrelFixture, AnAtrLongerThan33BytesIsRejected) {
    reader.cardState = CardReader::csCardPresent;
    // With 34 bytes, one above the limit, the frame itself is still well formed, so the refusal
    // comes from the ATR length and not from the framing. No part of the ATR may be kept, hence
    // the length of 0 below.
    port.Out(HostFrame(0x80)).In(ReaderFrame(0x9000, Bytes(34, 0x3B)));
    EXPECT_EQ(StatusOf([&] { reader.ResetCard(); }), cardcomm::swBadATR);
    EXPECT_EQ(reader.atrLength, 0);
    EXPECT_TRUE(port.Finished());
}

TEST_F(PondrelFixture, T0CommandsGoOutWhole) {
    Reset();
    // Case 2: CLA INS P1 P2, Lc 00, Le P3.
    port.Out(HostFrame(0xA0, Hex("00 B0 00 00 00 02"))).In(ReaderFrame(0x9000, Hex("12 34 90 00")));
    // Command and answer share this buffer: five bytes go in, and length comes back as 4 for the
    // two data bytes and the status word.
    uint8_t buffer[300] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    uint16_t length = 5;
    reader.Transmit(buffer, length, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("12 34 90 00"));
    EXPECT_TRUE(port.Finished());

    // Case 3 with 255 data bytes: 261 bytes of data, so the three-byte length FF 01 05.
    Bytes command = Hex("80 D6 00 00 FF");
    command.insert(command.end(), 255, 0x5A);
    // The header and data make 5 + 255 = 260 bytes. The added 00 is the empty Le, which gives 261,
    // or 0105 in hex.
    port.Out(HostFrame(0xA0, [&] { Bytes d = command; d.push_back(0x00); return d; }()));
    port.In(ReaderFrame(0x9000, Hex("90 00")));
    uint8_t sw[2];
    // No length is passed, so the driver has to take the number of data bytes from P3, here FF.
    reader.SendT0Data(command.data(), sw, 1000);
    EXPECT_TRUE(port.Finished());
    // STX, 267 bytes as hex (address, command, 3 length bytes, 261 data bytes, check), ETX.
    const Bytes start = Line("\x02" "01A0FF0105" "80D60000FF5A");
    // Two characters for each of the 267 bytes plus STX and ETX make 536. The port keeps the
    // earlier frames too, so the last one is found by counting back from the end, and the ASSERT
    // keeps that step inside the buffer.
    ASSERT_GE(port.written.size(), 536u);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), port.written.end() - 536));
    EXPECT_EQ(Bytes(sw, sw + 2), Hex("90 00"));
}

TEST_F(PondrelFixture, AnswersThatDoNotFitAFrameOrTheCommand) {
    Bytes badCheck = ReaderFrame(0x9000, Hex("90 00"));
    // The check of this frame is 03, and flipping the low bit of the character 3 gives 2. The
    // digit stays valid hex, so only the comparison of the check can fail.
    badCheck[badCheck.size() - 2] ^= 0x01;  // last hex digit of the check
    Bytes noEtx = ReaderFrame(0x9000, Hex("90 00"));
    noEtx.back() = 0x04;
    // 6A 82 is chosen because it puts a letter in the data, and the check, 7B, has one as well.
    Bytes lowerCase = ReaderFrame(0x9000, Hex("6A 82"));
    for (uint8_t& c : lowerCase)
        if (c >= 'A' && c <= 'F') c = uint8_t(c - 'A' + 'a');
    // Each answer breaks one rule, and the status tells which layer noticed. The length 0201 is
    // 513 with no data behind it, so it has to be refused from the length alone, or the row would
    // end as a time-out. kOk is a sound frame, but without data it carries no status word from the
    // card.
    const struct {
        const char* what;
        Bytes answer;
        int32_t status;
    } cases[] = {
        {"lower-case hex is read", lowerCase, 0},
        {"no STX", Line("X01900000913"), cardcomm::swCardReaderError},
        {"address 02", HexFrame({0x02, 0x90, 0x00, 0x02, 0x90, 0x00}), cardcomm::swCardReaderError},
        {"not hex", Line("\x02" "0190G000"), cardcomm::swCardReaderError},
        {"check byte", badCheck, cardcomm::swCardReaderError},
        {"ETX", noEtx, cardcomm::swCardReaderError},
        {"characters missing", Line("\x02" "019000"), cardcomm::swCardTimedOut},
        {"extended length above 512", HexFrame({0x01, 0x90, 0x00, 0xFF, 0x02, 0x01}), cardcomm::swResponseTooLong},
        {"no status word", kOk, cardcomm::swT0Error},
        {"report with data", ReaderFrame(0xFF01, {0x00}), cardcomm::swCardReaderError},
        {"no card", ReaderFrame(0x6002), cardcomm::swNoCardInReader},
        {"card removed", ReaderFrame(0x6004), cardcomm::swCardPulled},
        {"card time-out", ReaderFrame(0x6020), cardcomm::swCardTimedOut},
        {"protocol failure", ReaderFrame(0x6030), cardcomm::swPTSError},
        {"other status", ReaderFrame(0x6A00), cardcomm::swCardReaderError},
    };
    for (const auto& c : cases) {
        ScriptedSerialPort p;
        // The card is never reset on this driver. That is why 6002 means no card in this table,
        // while on a reset card the same status means the card was pulled.
        Pondrel r(p);
        p.Out(HostFrame(0xA0, Hex("00 A4 00 00 00 00"))).In(c.answer);
        const uint8_t header[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
        uint8_t sw[2] = {};
        EXPECT_EQ(StatusOf([&] { r.SendT0Header(header, sw, 100); }), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(Bytes(sw, sw + 2), Hex("6A 82"));
        }
    }
}

TEST_F(PondrelFixture, RemovalDuringAnExchangeEndsItAsPulled) {
    Reset();
    // The removal report stands where the answer should be, and nothing follows it, so the driver
    // must end the exchange here instead of reading on.
    port.Out(HostFrame(0xA0, Hex("00 A4 00 00 00 00"))).In(ReaderFrame(0xFF02));
    uint8_t buffer[16] = {0x00, 0xA4, 0x00, 0x00};
    // Four bytes are a command without Lc or Le. Both still go out as 00, which makes the six
    // bytes scripted above.
    uint16_t length = 4;
    EXPECT_EQ(StatusOf([&] { reader.Transmit(buffer, length, sizeof buffer); }), cardcomm::swCardPulled);
    EXPECT_EQ(reader.cardState, CardReader::csCardPulled);
    // Status 6002 on a reset card counts as pulled too.
    ScriptedSerialPort p;
    Pondrel r(p);
    r.cardState = CardReader::csCardReset;
    p.Out(HostFrame(0xA0, Hex("00 A4 00 00 00 00"))).In(ReaderFrame(0x6002));
    uint8_t sw[2];
    // This relies on the buffer still starting with 00 A4 00 00 00 after the failed Transmit, or
    // the frame would differ from the scripted one.
    EXPECT_EQ(StatusOf([&] { r.SendT0Header(buffer, sw, 100); }), cardcomm::swCardPulled);
    EXPECT_EQ(r.cardState, CardReader::csCardPulled);
}

TEST_F(PondrelFixture, T1AnswerLongerThanTheCapacityIsCheckedWholeAndCutToIt) {
    const Bytes block = Hex("00 00 01 AA AB");
    port.Out(HostFrame(0xA1, block)).In(ReaderFrame(0x9000, Hex("00 00 02 01 02 03")));
    uint8_t answer[8];
    // The EE filling shows where copying stopped. With a capacity of 4 only four bytes may change,
    // yet received reports the full 6, which lets a caller see that the answer was cut.
    std::memset(answer, 0xEE, sizeof answer);
    uint16_t received = 0;
    reader.ExchangeT1Block(block.data(), uint16_t(block.size()), answer, received, 4, 1000, 100);
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(received, 6);
    EXPECT_EQ(Bytes(answer, answer + 6), Hex("00 00 02 01 EE EE"));
}

// Stray characters never shift the answers of later commands: input that waits when a frame goes
// out (other than a card report), and the rest of a frame that could not be read, are dropped.
TEST_F(PondrelFixture, StrayCharactersDoNotShiftLaterAnswers) {
    // In the first row the stray character sits where STX must be, so that command fails and the
    // rest of its frame has to be discarded. In the second the answer is already complete at ETX,
    // so the command succeeds and only the leftover must go.
    const Bytes selectAnswer = ReaderFrame(0x9000, Hex("90 00"));
    const cardcomm_test::StrayInputCase cases[] = {
        {"a character before the answer", {}, Line("x") + selectAnswer, cardcomm::swCardReaderError},
        {"characters after the answer", {}, selectAnswer + Line("0A"), 0},
        {"characters on the idle line", Line("zz"), selectAnswer, 0},
    };
    // Only the first four header bytes are used and both lengths are fixed at 00, so the frame
    // matches commands whose P3 is 00.
    const auto frame = [](const uint8_t* h) { return HostFrame(0xA0, {h[0], h[1], h[2], h[3], 0x00, 0x00}); };
    for (const auto& c : cases) {
        cardcomm_test::ExpectStrayInputDropped<Pondrel>(c, frame, [](const Bytes& sw) { return ReaderFrame(0x9000, sw); });
    }
    // A card report that waits is still taken before the command goes out.
    reader.cardState = CardReader::csNoCard;
    const uint8_t verify[5] = {0x00, 0x20, 0x00, 0x00, 0x00};
    // In comes before Out here, so the report is already waiting when the command is about to be
    // written.
    port.In(ReaderFrame(0xFF01)).Out(frame(verify)).In(ReaderFrame(0x9000, Hex("90 00")));
    uint8_t sw[2] = {};
    EXPECT_EQ(StatusOf([&] { reader.SendT0Header(verify, sw, 100); }), 0);
    EXPECT_EQ(reader.cardState, CardReader::csCardPresent);
    EXPECT_TRUE(port.Finished());
}

TEST_F(PondrelFixture, CheckCardTakesReportsAndRejectsStrayBytes) {
    // Without a report the state says it.
    EXPECT_EQ(StatusOf([&] { reader.CheckCard(); }), cardcomm::swNoCardInReader);
    port.In(ReaderFrame(0xFF01));
    reader.CheckCard();
    EXPECT_EQ(reader.cardState, CardReader::csCardPresent);
    port.In(ReaderFrame(0xFF02));
    EXPECT_EQ(StatusOf([&] { reader.CheckCard(); }), cardcomm::swNoCardInReader);
    const struct {
        const char* what;
        Bytes waiting;
    } cases[] = {
        {"stray byte", Line("x")},
        {"an answer in place of a report", kOk},
    };
    // The second row is a perfectly framed answer, so it is its status 9000, which is no card
    // report, that must be rejected.
    for (const auto& c : cases) {
        ScriptedSerialPort p;
        Pondrel r(p);
        p.In(c.waiting);
        EXPECT_EQ(StatusOf([&] { r.CheckCard(); }), cardcomm::swCardReaderError) << c.what;
    }
}

TEST_F(PondrelFixture, PowerDownOnlyForAResetCardAndQuietOnFailure) {
    reader.cardState = CardReader::csCardPresent;
    reader.PowerDown();
    // A card that is present but not reset needs no power-down, so not one byte may go out.
    EXPECT_TRUE(port.written.empty());
    reader.cardState = CardReader::csCardReset;
    port.Out(HostFrame(0x81)).In(kOk);
    reader.PowerDown();
    EXPECT_TRUE(port.Finished());
    // The missing answer raises nothing and leaves the state at csCardReset, so the power-downs
    // that follow still try to write.
    port.Out(HostFrame(0x81));  // never answered
    reader.PowerDown();
    EXPECT_EQ(reader.cardState, CardReader::csCardReset);
    port.failWrites = true;
    reader.PowerDown();
    // The same write failure that PowerDown swallows must reach the caller of ResetCard, who would
    // otherwise take the card as reset.
    EXPECT_EQ(StatusOf([&] { reader.ResetCard(); }), cardcomm::swNoCardReader);
}

}  // namespace
