// The Trevik serial reader.
#include "cardcomm/SerialReaders.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/SerialPort.h"
#include "cardcomm/T1.h"
#include "errors/Errors.h"

namespace cardcomm {

namespace {

uint8_t Xor(const uint8_t* bytes, size_t count) {
    uint8_t x = 0;
    for (size_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

}  // namespace

// ---- Trevik ------------------------------------------------------------------------------------

namespace {
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCardGone = 0x0F;
}  // namespace


// Input is emptied before each write, so that what is read next can only be the answer to these
// bytes.
void Trevik::Send(const uint8_t* bytes, size_t count) {
    DropStrayInput();
    if (port.Write(bytes, count) != srSuccess) throw CommsException(swNoCardReader);
}

void Trevik::DropStrayInput() {
    // Nothing is due from the reader before it has been sent something: what waits is stray (the
    // card's bytes beyond its answer, the rest of a broken frame). Card reports among it count.
    uint8_t byte = 0;
    while (port.PollByte(&byte) == srSuccess) {
        if (byte != '#') continue;
        uint8_t report = 0;
        if (port.PollByte(&report) == srSuccess && (report == '0' || report == '1')) UpdateState(report);
    }
    port.PurgeInput();
}

// The code stands twice because a frame ends with the XOR of its payload, and for a single byte
// that is the byte itself.
void Trevik::SendControl(uint8_t code) {
    const uint8_t frame[] = {0x00, 'K', 0x01, code, code};
    Send(frame, sizeof frame);
}

uint8_t Trevik::ReceiveByte(uint32_t timeout) {
    uint8_t byte = 0;
    if (port.ReadByte(&byte, timeout) != srSuccess) throw CommsException(swCardReaderError);
    return byte;
}

// Card reports may arrive ahead of the awaited byte and are taken in passing; each byte read gets
// the full timeout anew. The expected value is compared first, so a checksum that happens to equal
// '#' or 0x0F is still accepted as the checksum.
uint8_t Trevik::WaitForByte(uint8_t expected, uint32_t timeout) {
    for (;;) {
        const uint8_t byte = ReceiveByte(timeout);
        if (byte == expected) return byte;
        if (byte == kCardGone) {
            // Counts as a removal report. A card that was reset becomes csCardPulled and ends in
            // swCardPulled; one that was merely present becomes csNoCard and ends in
            // swNoCardInReader.
            UpdateState('0');
            throw CommsException(cardState == csCardPulled ? swCardPulled : swNoCardInReader);
        }
        if (byte != '#') throw CommsException(swCardReaderError);
        const uint8_t report = ReceiveByte(timeout);
        if (report != '0' && report != '1') throw CommsException(swCardReaderError);
        UpdateState(report);
    }
}

// With digest set, unexpected bytes are swallowed until the acknowledgement comes or the line is
// silent for a second. Open and PowerDown use this where other output may still be on its way.
void Trevik::WaitForAck(bool digest) {
    if (!digest) {
        WaitForByte(kAck, 1000);
        return;
    }
    bool reportFollows = false;
    for (;;) {
        uint8_t byte = 0;
        if (port.ReadByte(&byte, 1000) != srSuccess) throw CommsException(swNoCardReader);
        // The byte after '#' belongs to the report and must not be tested as an acknowledgement.
        if (reportFollows) {
            UpdateState(byte);
            reportFollows = false;
        } else if (byte == kAck) {
            return;
        } else if (byte == '#') {
            reportFollows = true;
        }
    }
}

void Trevik::UpdateState(uint8_t report) {
    // A pulled card stays pulled until CheckCard or a reset has seen it, so that the 0F that
    // follows a removal report still ends the command as a pulled card.
    if (report == '0')
        cardState = cardState == csCardReset || cardState == csCardPulled ? csCardPulled : csNoCard;
    // A reset card also falls back to csCardPresent here, since a newly reported card has not been
    // reset yet.
    if (report == '1' && cardState != csCardPulled) cardState = csCardPresent;
}

// A count of 255 fills the frame exactly: three bytes ahead, the data and the XOR check.
void Trevik::SendBlock(const uint8_t* bytes, uint8_t count) {
    uint8_t frame[3 + 255 + 1];
    frame[0] = 0x00;
    frame[1] = 'H';
    frame[2] = count;
    std::memcpy(frame + 3, bytes, count);
    frame[3 + count] = Xor(bytes, count);
    Send(frame, size_t(count) + 4);
    WaitForAck(false);
}

void Trevik::SetBaud(uint32_t baud) {
    // Adding half the rate rounds 921600 / baud to the nearest whole number: 9600 gives 96 and so
    // 160, 115200 gives 8 and so 248. The rate must not be 0.
    const uint8_t divisor = uint8_t(256 - (baud / 2 + 921600) / baud);
    // The value travels first as a data block; the control code that follows makes the reader use
    // it. WriteParameters works in the same order.
    SendBlock(&divisor, 1);
    SendControl(0x00);
    WaitForAck(false);
}

void Trevik::ReadParameters(uint8_t parameters[11]) {
    SendControl(0x21);
    WaitForAck(false);
    // Three fixed leading bytes, eleven parameters and their XOR check.
    uint8_t answer[15];
    for (uint8_t& byte : answer) byte = ReceiveByte(1000);
    if (answer[0] != 0x40 || answer[1] != 0x08 || answer[2] != 0x0B ||
        (Xor(answer + 3, 11) ^ answer[14]) != 0)
        throw CommsException(swCardReaderError);
    std::memcpy(parameters, answer + 3, 11);
}

void Trevik::WriteParameters(const uint8_t parameters[11]) {
    // Only the first nine of the eleven bytes go back, so a change to the last two would not reach
    // the reader.
    SendBlock(parameters, 9);
    SendControl(0x20);
    WaitForAck(false);
}

// Reads the parameters first so that those not changed here are written back as they were. The
// value goes high byte first: 1599 becomes 06 3F.
void Trevik::SetWaitWord(uint16_t value) {
    uint8_t parameters[11];
    ReadParameters(parameters);
    parameters[8] = parameters[10];
    parameters[3] = uint8_t(value >> 8);
    parameters[4] = uint8_t(value);
    WriteParameters(parameters);
}

// Needs a protocol. ResetCard calls it after the PPS negotiation, so that the rate and protocol
// number in force by then are the ones set.
void Trevik::ApplyProtocol() {
    SetBaud(uint32_t(protocol->baudRate));
    uint8_t parameters[11];
    ReadParameters(parameters);
    parameters[7] = 1;
    parameters[8] = protocol->protocolNumber == 0 ? 1 : 0;
    WriteParameters(parameters);
}

void Trevik::SetIndicator(int state) {
    static const int plainCodes[] = {2, 3, 3, 1, 1, 1};
    static const int externCodes[] = {2, 6, 6, 7, 7, 1};
    // States outside 0 to 5 give code 0. State 1 is sent as 0x13 to a plain model and as 0x16 to
    // an extern one.
    const int code = state >= 0 && state <= 5 ? (externModel ? externCodes : plainCodes)[state] : 0;
    const uint8_t w = uint8_t(0x10 + code);
    const uint8_t frame[] = {'K', 0x01, w, w};
    Send(frame, sizeof frame);
    WaitForAck(false);
}

void Trevik::SendRaw(const uint8_t* bytes, size_t count) {
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    const uint8_t enter[] = {0x00, 'A'};
    Send(enter, sizeof enter);
    WaitForAck(false);
    ReportTraffic(bytes, int(count), ctSent);
    Send(bytes, count);
}

// Both timeouts are raised to at least kCardLineMinimum. After a timeout the reader still gets the
// 0x00 that also closes a successful exchange.
void Trevik::ReceiveExact(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) {
    if (port.Read(buffer, count, std::max(first, kCardLineMinimum),
                  std::max(between, kCardLineMinimum)) != srSuccess) {
        SendByte(0x00);
        throw CommsException(swCardTimedOut);
    }
}

void Trevik::Open() {
    // Without a protocol Transmit refuses to work, so a card has to be reset again after each
    // Open.
    protocol.reset();
    if (port.SetFormat8N1(19200, true, 0) != srSuccess) throw CommsException(swComPortBusy);
    port.ClearRts();
    port.DiscardInput(100, 60);
    port.Purge();
    SendControl(0x96);
    WaitForAck(true);
    port.Pause(300);
    SendControl(0x99);
    WaitForAck(false);
    WaitForByte('I', 1000);
    ReceiveByte(1000);
    const uint8_t length = ReceiveByte(1000);
    std::string text;
    uint8_t check = 0;
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t byte = ReceiveByte(1000);
        check ^= byte;
        text.push_back(char(byte));
    }
    // Index 5 is the final k, so both spellings of the name pass the comparison for the extern
    // model below.
    if (text.rfind("Trevik", 0) == 0) text[5] = 'x';
    name = text;
    externModel = text.rfind("Trevix extern", 0) == 0;
    // The next byte has to equal the XOR of the name; any other value, apart from a card report,
    // ends in an exception.
    WaitForByte(check, 1000);
    SetIndicator(0);
    shortFrame = false;
}

// Tries the reset up to five times, reads the ATR, builds the protocol from it and negotiates. A
// state of csCardReset is taken back at the start and set again only at the end, so a failure on
// the way never leaves the card marked as reset.
void Trevik::ResetCard() {
    if (cardState == csCardPulled) cardState = csNoCard;
    if (cardState == csCardReset) cardState = csCardPresent;
    SetBaud(9600);
    bool answered = false;
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
        const uint8_t reset[] = {0x00, '!'};
        Send(reset, sizeof reset);
        WaitForByte('!', 5000);
        const uint8_t code = ReceiveByte(1000);
        if (code == 0x08) {
            answered = true;
            break;
        }
        const uint8_t count = ReceiveByte(1000);
        // The loop runs once more than count, to take the byte after the data as well: a count of
        // 2 reads three bytes. Left unread, they would be mistaken for the answer to the next
        // attempt.
        for (int i = 0; i <= count; ++i) ReceiveByte(1000);
    }
    if (!answered) throw CommsException(swCardError);
    const uint8_t length = ReceiveByte(1000);
    const bool overridden = ProtocolOverride.load() != 0;
    // atr holds at most MaxAtrLength bytes. With an override nothing is stored into it, so the
    // length does not matter.
    if (!overridden && length > MaxAtrLength) throw CommsException(swBadATR);
    uint8_t check = 0;
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t byte = ReceiveByte(1000);
        check ^= byte;
        // With an override atr keeps its earlier contents; the card's bytes are still read, to
        // check them and to reach the checksum.
        if (!overridden) atr[i] = byte;
    }
    if (ReceiveByte(1000) != check) throw CommsException(swCardReaderError);
    atrLength = std::min<uint16_t>(length, MaxAtrLength);
    T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
    if (protocol->baudRate != 9600) SetBaud(uint32_t(protocol->baudRate));
    // Must be set before the protocol transmits, because T0 and T1 throw swCardReaderError without
    // a reader.
    protocol->reader = this;
    inverseConvention = atr[0] == 0x3F;
    T0T1Protocol::NegotiatePps(protocol, 6);
    ApplyProtocol();
    cardState = csCardReset;
}

void Trevik::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (!protocol) throw CommsException(swCardNotReset);
    try {
        SetIndicator(1);
        protocol->Transmit(buffer, length, capacity);
        SetIndicator(0);
    } catch (const CommsException&) {
        // Setting the failure indicator can throw too, and that exception must not replace the
        // first one.
        try {
            SetIndicator(5);
        } catch (const CommsException&) {
            // The command's own failure is the one to report.
        }
        throw;
    }
}

void Trevik::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                             uint16_t& receivedLength, uint16_t capacity,
                             uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    receivedLength = 0;
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    ReportTraffic(block, length, ctSent);
    SendByte('A');
    WaitForAck(false);
    Send(block, length);
    ReceiveT1Block(receive, receivedLength, capacity, blockWaitingTime, characterWaitingTime);
    SendByte(0x00);
}

// On entry receivedLength is the exact number of bytes to wait for. With 0 nothing is read: the
// wait word is lowered to 100, the bytes are sent, and after 250 ms the word is set to 1599.
void Trevik::ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                         uint16_t& receivedLength, uint32_t firstByteTimeout,
                         uint32_t interByteTimeout) {
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    ReportTraffic(bytes, length, ctSent);
    const uint16_t expected = receivedLength;
    if (expected == 0) SetWaitWord(100);
    if (shortFrame) {
        // Cleared before anything is sent, so the mark applies to one exchange even if that one
        // fails.
        shortFrame = false;
        SendByte('a');
        WaitForAck(false);
        SendByte(0x01);
    } else {
        SendByte('A');
        WaitForAck(false);
    }
    Send(bytes, length);
    if (expected != 0) {
        ReceiveExact(receive, expected, firstByteTimeout, interByteTimeout);
        ReportTraffic(receive, expected, ctReceived);
        SendByte(0x00);
        return;
    }
    port.Pause(250);
    SetWaitWord(1599);
}

void Trevik::ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                         uint16_t& answerLength, uint32_t firstByteTimeout,
                         uint32_t interByteTimeout) {
    // On entry answerLength is the room in answer, on return the length received.
    if (answerLength < 4) throw CommsException(swCardReaderError);
    SendByte('A');
    WaitForAck(false);
    Send(request, length);
    ReceivePpsAnswer(answer, answerLength, firstByteTimeout, interByteTimeout);
    SendByte(0x00);
}

void Trevik::MarkShortFrame() { shortFrame = true; }

void Trevik::ExtendWaitingTime(uint32_t milliseconds) {
    uint8_t byte = 0;
    // Reads and drops bytes until the line has been silent for the given time, so T1 starts its
    // error recovery without leftovers of the broken block.
    while (port.ReadByte(&byte, milliseconds) == srSuccess) {
    }
}

void Trevik::CheckCard() {
    // This call acknowledges the removal; from here on a new card report is accepted again.
    if (cardState == csCardPulled) cardState = csNoCard;
    uint8_t byte = 0;
    while (port.PollByte(&byte) == srSuccess) {
        if (byte != '#') continue;
        uint8_t report = 0;
        // Here the second byte of a report is waited for, as it may still be on the line.
        if (port.ReadByte(&report, 1000) != srSuccess) throw CommsException(swNoCardReader);
        if (report != '0' && report != '1') throw CommsException(swCardReaderError);
        UpdateState(report);
    }
    if (cardState == csNoCard) throw CommsException(swNoCardInReader);
}

void Trevik::PowerDown() {
    try {
        const uint8_t idle[] = {'K', 0x01, 0x10, 0x10};
        Send(idle, sizeof idle);
        WaitForAck(false);
        if (externModel) {
            SendControl(0x90);
            WaitForAck(true);
        }
    } catch (const CommsException&) {
        // The card goes down with the reader whether or not the reader still answers.
    }
}

}  // namespace cardcomm
