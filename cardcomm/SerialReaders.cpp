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

constexpr uint32_t kProbePause = 100;

uint8_t Xor(const uint8_t* bytes, size_t count) {
    uint8_t x = 0;
    for (size_t i = 0; i < count; ++i) x ^= bytes[i];
    return x;
}

bool IsSw1(uint8_t b) { return ((b & 0xF0) == 0x60 && b != 0x60) || (b & 0xF0) == 0x90; }

CardReader* OpenSerialReader(CardReaderManager& manager, int comPort) {
    std::unique_ptr<SerialPort>& port = manager.serialPorts[comPort - 1];
    if (!port) {
        auto opened = std::make_unique<SerialPort>(comPort);
        const int result = opened->Open();
        if (result == srAccessDenied) throw CommsException(swComPortBusy);
        if (result != srSuccess) throw CommsException(swInvalidComPort);
        port = std::move(opened);
    }
    return manager.DetectSerialReader(*port);
}

void ReleaseSerialPort(CardReaderManager& manager, int comPort) {
    manager.serialPorts[comPort - 1].reset();
}

}  // namespace

void InstallSerialReaders() {
    ReaderMakers& makers = InstalledReaderMakers();
    makers.serial = OpenSerialReader;
    makers.releaseSerialPort = ReleaseSerialPort;
}

CardReader* CardReaderManager::DetectSerialReader(SerialPort& port) {
    if (port.SetFormat8N1(9600, false, 0) != srSuccess) throw CommsException(swComPortBusy);
    port.Pause(kProbePause);
    if (port.Cts()) {
        port.SetRts();
        port.Pause(kProbePause);
        const bool stillOn = port.Cts();
        port.ClearRts();
        if (stillOn) return new Trevik(port);
        return new EMMarinReader(port);
    }
    port.SetDtr();
    port.Pause(kProbePause);
    if (port.Dsr()) return new GemCore(port);
    return new Pondrel(port);
}

// ---- Readers that see the card's bytes ----------------------------------------------------------

uint8_t CardLineReader::ReceiveProcedureByte(uint32_t timeout) {
    uint8_t byte = 0;
    ReceiveExact(&byte, 1, timeout, timeout);
    return byte;
}

void CardLineReader::FinishT0(uint8_t sw1, uint8_t* statusWord, uint32_t timeout) {
    statusWord[0] = sw1;
    statusWord[1] = ReceiveProcedureByte(timeout);
    ReportTraffic(statusWord, 2, ctReceived);
    EndExchange();
}

void CardLineReader::FailT0() {
    EndExchange();
    throw CommsException(swT0Error);
}

void CardLineReader::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    const uint8_t command[5] = {header[0], header[1], header[2], header[3], 0};
    SendRaw(command, 5);
    const uint8_t ins = header[1];
    for (;;) {
        const uint8_t b = ReceiveProcedureByte(timeout);
        if (b == 0x60) continue;
        if (IsSw1(b)) return FinishT0(b, response, timeout);
        if (b == ins || b == (ins ^ 0x01)) continue;
        FailT0();
    }
}

void CardLineReader::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    SendRaw(header, 5);
    const uint8_t ins = header[1];
    const uint8_t* data = header + 5;
    size_t remaining = header[4];
    for (;;) {
        const uint8_t b = ReceiveProcedureByte(timeout);
        if (b == 0x60) continue;
        if (IsSw1(b)) return FinishT0(b, response, timeout);
        if (remaining > 0 && (b == ins || b == (ins ^ 0x01))) {
            SendRaw(data, remaining);
            data += remaining;
            remaining = 0;
        } else if (remaining > 0 && (b == (ins ^ 0xFF) || b == (ins ^ 0xFE))) {
            SendRaw(data, 1);
            ++data;
            --remaining;
        } else {
            FailT0();
        }
    }
}

uint16_t CardLineReader::ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) {
    SendRaw(header, 5);
    const uint8_t ins = header[1];
    const size_t expected = header[4] != 0 ? header[4] : p3ZeroIsFull ? 256 : 0;
    size_t got = 0;
    for (;;) {
        const uint8_t b = ReceiveProcedureByte(timeout);
        if (b == 0x60) continue;
        if (IsSw1(b)) {
            FinishT0(b, receive + got, timeout);
            return uint16_t(got + 2);
        }
        if (b == ins || b == (ins ^ 0x01)) {
            const size_t rest = expected - got;
            if (rest > 0) {
                ReceiveExact(receive + got, rest, timeout, timeout);
                ReportTraffic(receive + got, int(rest), ctReceived);
                got += rest;
            }
        } else if (got < expected && (b == (ins ^ 0xFF) || b == (ins ^ 0xFE))) {
            ReceiveExact(receive + got, 1, timeout, timeout);
            ReportTraffic(receive + got, 1, ctReceived);
            ++got;
        } else {
            FailT0();
        }
    }
}

void CardLineReader::ReceiveT1Block(uint8_t* receive, uint16_t& receivedLength, uint16_t capacity,
                                    uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    // Prologue plus at most 254 information bytes, read whole before copying within capacity.
    uint8_t answer[4 + 255];
    ReceiveExact(answer, 4, blockWaitingTime, characterWaitingTime);
    const uint8_t len = answer[2];
    if (len != 0) ReceiveExact(answer + 4, len, characterWaitingTime, characterWaitingTime);
    receivedLength = uint16_t(len + 4);
    ReportTraffic(answer, receivedLength, ctReceived);
    std::memcpy(receive, answer, std::min<size_t>(receivedLength, capacity));
}

void CardLineReader::ReceivePpsAnswer(uint8_t* answer, uint16_t& answerLength,
                                      uint32_t firstByteTimeout, uint32_t interByteTimeout) {
    const uint16_t capacity = answerLength;
    answerLength = 0;
    if (capacity < 4) throw CommsException(swCardReaderError);
    ReceiveExact(answer, 3, firstByteTimeout, interByteTimeout);
    answerLength = 3;
    if (answer[1] & 0x10) {
        ReceiveExact(answer + 3, 1, interByteTimeout, interByteTimeout);
        answerLength = 4;
    }
}

// ---- Trevik ------------------------------------------------------------------------------------

namespace {
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCardGone = 0x0F;
}  // namespace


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

void Trevik::SendControl(uint8_t code) {
    const uint8_t frame[] = {0x00, 'K', 0x01, code, code};
    Send(frame, sizeof frame);
}

uint8_t Trevik::ReceiveByte(uint32_t timeout) {
    uint8_t byte = 0;
    if (port.ReadByte(&byte, timeout) != srSuccess) throw CommsException(swCardReaderError);
    return byte;
}

uint8_t Trevik::WaitForByte(uint8_t expected, uint32_t timeout) {
    for (;;) {
        const uint8_t byte = ReceiveByte(timeout);
        if (byte == expected) return byte;
        if (byte == kCardGone) {
            UpdateState('0');
            throw CommsException(cardState == csCardPulled ? swCardPulled : swNoCardInReader);
        }
        if (byte != '#') throw CommsException(swCardReaderError);
        const uint8_t report = ReceiveByte(timeout);
        if (report != '0' && report != '1') throw CommsException(swCardReaderError);
        UpdateState(report);
    }
}

void Trevik::WaitForAck(bool digest) {
    if (!digest) {
        WaitForByte(kAck, 1000);
        return;
    }
    bool reportFollows = false;
    for (;;) {
        uint8_t byte = 0;
        if (port.ReadByte(&byte, 1000) != srSuccess) throw CommsException(swNoCardReader);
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
    if (report == '1' && cardState != csCardPulled) cardState = csCardPresent;
}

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
    const uint8_t divisor = uint8_t(256 - (baud / 2 + 921600) / baud);
    SendBlock(&divisor, 1);
    SendControl(0x00);
    WaitForAck(false);
}

void Trevik::ReadParameters(uint8_t parameters[11]) {
    SendControl(0x21);
    WaitForAck(false);
    uint8_t answer[15];
    for (uint8_t& byte : answer) byte = ReceiveByte(1000);
    if (answer[0] != 0x40 || answer[1] != 0x08 || answer[2] != 0x0B ||
        (Xor(answer + 3, 11) ^ answer[14]) != 0)
        throw CommsException(swCardReaderError);
    std::memcpy(parameters, answer + 3, 11);
}

void Trevik::WriteParameters(const uint8_t parameters[11]) {
    SendBlock(parameters, 9);
    SendControl(0x20);
    WaitForAck(false);
}

void Trevik::SetWaitWord(uint16_t value) {
    uint8_t parameters[11];
    ReadParameters(parameters);
    parameters[8] = parameters[10];
    parameters[3] = uint8_t(value >> 8);
    parameters[4] = uint8_t(value);
    WriteParameters(parameters);
}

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

void Trevik::ReceiveExact(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) {
    if (port.Read(buffer, count, std::max(first, kCardLineMinimum),
                  std::max(between, kCardLineMinimum)) != srSuccess) {
        SendByte(0x00);
        throw CommsException(swCardTimedOut);
    }
}

void Trevik::Open() {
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
    if (text.rfind("Trevik", 0) == 0) text[5] = 'x';
    name = text;
    externModel = text.rfind("Trevix extern", 0) == 0;
    WaitForByte(check, 1000);
    SetIndicator(0);
    shortFrame = false;
}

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
        for (int i = 0; i <= count; ++i) ReceiveByte(1000);
    }
    if (!answered) throw CommsException(swCardError);
    const uint8_t length = ReceiveByte(1000);
    const bool overridden = ProtocolOverride.load() != 0;
    if (!overridden && length > MaxAtrLength) throw CommsException(swBadATR);
    uint8_t check = 0;
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t byte = ReceiveByte(1000);
        check ^= byte;
        if (!overridden) atr[i] = byte;
    }
    if (ReceiveByte(1000) != check) throw CommsException(swCardReaderError);
    atrLength = std::min<uint16_t>(length, MaxAtrLength);
    T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
    if (protocol->baudRate != 9600) SetBaud(uint32_t(protocol->baudRate));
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

void Trevik::ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                         uint16_t& receivedLength, uint32_t firstByteTimeout,
                         uint32_t interByteTimeout) {
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    ReportTraffic(bytes, length, ctSent);
    const uint16_t expected = receivedLength;
    if (expected == 0) SetWaitWord(100);
    if (shortFrame) {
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
    while (port.ReadByte(&byte, milliseconds) == srSuccess) {
    }
}

void Trevik::CheckCard() {
    if (cardState == csCardPulled) cardState = csNoCard;
    uint8_t byte = 0;
    while (port.PollByte(&byte) == srSuccess) {
        if (byte != '#') continue;
        uint8_t report = 0;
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

// ---- ASCII-hex frames ---------------------------------------------------------------------------

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// A frame being built: bytes as upper-case hex pairs, with their running exclusive-or.
struct HexFrameWriter {
    std::vector<uint8_t> characters;
    uint8_t check = 0;

    void Put(uint8_t byte) {
        static const char digits[] = "0123456789ABCDEF";
        check ^= byte;
        characters.push_back(uint8_t(digits[byte >> 4]));
        characters.push_back(uint8_t(digits[byte & 15]));
    }
    void Put(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) Put(bytes[i]);
    }
    // The check byte (which also clears the running check).
    void PutCheck() { Put(check); }
};

// The value of a hex digit, -1 for anything else.
int HexDigit(uint8_t c, bool lowerCase) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (lowerCase && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hex digits; swCardReaderError when they are not.
uint8_t HexPair(const uint8_t* characters, bool lowerCase) {
    const int high = HexDigit(characters[0], lowerCase);
    const int low = HexDigit(characters[1], lowerCase);
    if (high < 0 || low < 0) throw CommsException(swCardReaderError);
    return uint8_t(high << 4 | low);
}

}  // namespace

// ---- Pondrel -----------------------------------------------------------------------------------

namespace {
constexpr uint16_t kPondrelGreeting = 0xFF00;
constexpr uint16_t kPondrelInserted = 0xFF01;
constexpr uint16_t kPondrelRemoved = 0xFF02;
constexpr size_t kPondrelMaxLength = 512;
}  // namespace

void Pondrel::SendFrame(uint8_t command, const uint8_t* data, size_t count) {
    DropStrayInput();
    HexFrameWriter frame;
    frame.characters.push_back(kStx);
    frame.Put(0x01);
    frame.Put(command);
    if (count <= 254) {
        frame.Put(uint8_t(count));
    } else {
        frame.Put(0xFF);
        frame.Put(uint8_t(count >> 8));
        frame.Put(uint8_t(count));
    }
    frame.Put(data, count);
    frame.PutCheck();
    frame.characters.push_back(kEtx);
    if (port.Write(frame.characters.data(), frame.characters.size()) != srSuccess)
        throw CommsException(swNoCardReader);
}

uint8_t Pondrel::ParseHex(const uint8_t* characters) {
    const uint8_t byte = HexPair(characters, true);
    check ^= byte;
    return byte;
}

void Pondrel::ReadCharacters(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) {
    const int result = port.Read(buffer, count, first, between);
    if (result == srTimeout) throw CommsException(swCardTimedOut);
    if (result != srSuccess) throw CommsException(swComPortBusy);
}

void Pondrel::DropStrayInput() {
    uint8_t byte = 0;
    while (port.PollByte(&byte) == srSuccess) {
        if (byte != kStx) continue;
        uint16_t status = 0;
        uint16_t length = 0;
        try {
            ReceiveFrame(status, nullptr, length, 0, 1000, 1000, true);
        } catch (const CommsException&) {
            break;  // no report: what is left of it has been purged
        }
    }
    port.PurgeInput();
}

void Pondrel::ReceiveFrame(uint16_t& status, uint8_t* data, uint16_t& length, uint16_t capacity,
                           uint32_t first, uint32_t between, bool reportMode) {
    try {
        ReceiveFrameOnce(status, data, length, capacity, first, between, reportMode);
    } catch (const CommsException&) {
        // A broken frame: its rest must not be read as the next answer.
        port.PurgeInput();
        throw;
    }
}

void Pondrel::ReceiveFrameOnce(uint16_t& status, uint8_t* data, uint16_t& length,
                               uint16_t capacity, uint32_t first, uint32_t between,
                               bool reportMode) {
    first = std::max(first, kCardLineMinimum);
    between = std::max(between, kCardLineMinimum);
    for (;;) {
        // STX, address, status (2 bytes) and length as hex.
        uint8_t header[9];
        if (reportMode) {
            header[0] = kStx;
            ReadCharacters(header + 1, 8, first, between);
        } else {
            ReadCharacters(header, 9, first, between);
        }
        if (header[0] != kStx) throw CommsException(swCardReaderError);
        check = 0;
        if (ParseHex(header + 1) != 0x01) throw CommsException(swCardReaderError);
        const uint8_t statusHigh = ParseHex(header + 3);
        status = uint16_t(statusHigh << 8 | ParseHex(header + 5));
        size_t count = ParseHex(header + 7);
        if (count == 0xFF) {
            uint8_t extended[4];
            ReadCharacters(extended, 4, between, between);
            const uint8_t high = ParseHex(extended);
            count = size_t(high) << 8 | ParseHex(extended + 2);
            if (count > kPondrelMaxLength) throw CommsException(swResponseTooLong);
        }
        // Data, check and ETX; data beyond the capacity is decoded for the check and dropped.
        std::vector<uint8_t> body(2 * count + 3);
        ReadCharacters(body.data(), body.size(), between, between);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = ParseHex(&body[2 * i]);
            if (i < capacity) data[i] = byte;
        }
        ParseHex(&body[2 * count]);
        if (check != 0 || body[2 * count + 2] != kEtx) throw CommsException(swCardReaderError);
        length = uint16_t(count);

        if (status != kPondrelInserted && status != kPondrelRemoved) {
            if (reportMode) throw CommsException(swCardReaderError);
            return;
        }
        if (count != 0) throw CommsException(swCardReaderError);
        if (status == kPondrelInserted) {
            if (cardState != csCardPulled) cardState = csCardPresent;
        } else {
            cardState = cardState == csCardReset ? csCardPulled : csNoCard;
            if (!reportMode && transmitting) throw CommsException(swCardPulled);
        }
        if (reportMode) return;
    }
}

void Pondrel::ReceiveResponse(uint8_t* data, uint16_t& length, uint16_t capacity, uint32_t first,
                              uint32_t between) {
    uint16_t status = 0;
    ReceiveFrame(status, data, length, capacity, first, between, false);
    switch (status) {
        case 0x9000:
        case 0x9001:
            return;
        case 0x6002:
            if (cardState == csCardReset) {
                cardState = csCardPulled;
                throw CommsException(swCardPulled);
            }
            cardState = csNoCard;
            throw CommsException(swNoCardInReader);
        case 0x6004:
            cardState = csCardPulled;
            throw CommsException(swCardPulled);
        case 0x6020:
            throw CommsException(swCardTimedOut);
        case 0x6030:
            throw CommsException(swPTSError);
        default:
            throw CommsException(swCardReaderError);
    }
}

void Pondrel::Open() {
    port.ClearDtr();
    port.Pause(100);
    port.Purge();
    if (port.SetFormat8N1(9600, false, 1) != srSuccess) throw CommsException(swComPortBusy);
    transmitting = false;
    // The device greets when DTR comes up.
    uint16_t status = 0;
    uint8_t greeting[2] = {};
    uint16_t length = 0;
    try {
        ReceiveFrame(status, greeting, length, sizeof greeting, 2000, 1000, false);
    } catch (const CommsException& e) {
        if (e.status == swCardTimedOut) throw CommsException(swNoCardReader);
        throw;
    }
    if (status != kPondrelGreeting || length != 1 || greeting[0] != 0x12)
        throw CommsException(swCardReaderError);
    port.Pause(50);
    cardState = csNoCard;

    const uint8_t speed[] = {0x00, 0x02};
    SendFrame(0x03, speed, sizeof speed);
    ReceiveResponse(nullptr, length, 0, 1000, 1000);
    if (length != 0) throw CommsException(swCardReaderError);
    if (port.SetFormat8N1(28800, false, 1) != srSuccess) throw CommsException(swComPortBusy);

    uint8_t info[16];
    SendFrame(0x01);
    ReceiveResponse(info, length, sizeof info, 1000, 1000);
    if (length != sizeof info) throw CommsException(swCardReaderError);
    cardState = info[15] & 0x01 ? csCardPresent : csNoCard;
    name = "Pondrel " + std::string(reinterpret_cast<const char*>(info), 10);
}

void Pondrel::ResetCard() {
    CheckCard();
    transmitting = false;
    uint16_t length = 0;
    if (cardState == csCardReset) {
        SendFrame(0x81);
        ReceiveResponse(nullptr, length, 0, 1000, 1000);
        cardState = csCardPresent;
    }
    atrLength = 0;
    SendFrame(0x80);
    ReceiveResponse(atr, length, MaxAtrLength, 5000, 1000);
    if (length > MaxAtrLength) throw CommsException(swBadATR);
    atrLength = length;
    T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
    protocol->reader = this;
    cardState = csCardReset;
}

void Pondrel::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (!protocol) throw CommsException(swCardNotReset);
    transmitting = true;
    protocol->Transmit(buffer, length, capacity);
}

void Pondrel::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    const uint8_t command[6] = {header[0], header[1], header[2], header[3], 0x00, 0x00};
    ReportTraffic(command, 5, ctSent);
    SendFrame(0xA0, command, sizeof command);
    uint16_t length = 0;
    ReceiveResponse(response, length, 2, timeout, timeout);
    if (length != 2) throw CommsException(swT0Error);
    ReportTraffic(response, 2, ctReceived);
}

void Pondrel::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    const size_t count = 5 + size_t(header[4]);
    ReportTraffic(header, int(count), ctSent);
    std::vector<uint8_t> command(header, header + count);
    command.push_back(0x00);  // Le
    SendFrame(0xA0, command.data(), command.size());
    uint16_t length = 0;
    ReceiveResponse(response, length, 2, timeout, timeout);
    if (length != 2) throw CommsException(swT0Error);
    ReportTraffic(response, 2, ctReceived);
}

uint16_t Pondrel::ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) {
    ReportTraffic(header, 5, ctSent);
    const uint8_t command[6] = {header[0], header[1], header[2], header[3], 0x00, header[4]};
    SendFrame(0xA0, command, sizeof command);
    const uint16_t expected = uint16_t(header[4] + 2);
    uint16_t length = 0;
    ReceiveResponse(receive, length, expected, timeout, timeout);
    if (length != 2 && length != expected) throw CommsException(swT0Error);
    ReportTraffic(receive, length, ctReceived);
    return length;
}

void Pondrel::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                              uint16_t& receivedLength, uint16_t capacity,
                              uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    ReportTraffic(block, length, ctSent);
    SendFrame(0xA1, block, length);
    ReceiveResponse(receive, receivedLength, capacity, blockWaitingTime, characterWaitingTime);
    ReportTraffic(receive, std::min(receivedLength, capacity), ctReceived);
}

void Pondrel::PowerDown() {
    transmitting = false;
    if (cardState != csCardReset) return;
    try {
        SendFrame(0x81);
        uint16_t length = 0;
        ReceiveResponse(nullptr, length, 0, 1000, 1000);
    } catch (const CommsException&) {
        // The reader goes away whether or not the card could be powered down.
    }
}

void Pondrel::CheckCard() {
    if (cardState == csCardPulled) cardState = csNoCard;
    transmitting = false;
    uint8_t byte = 0;
    while (port.PollByte(&byte) == srSuccess) {
        if (byte != kStx) throw CommsException(swCardReaderError);
        uint16_t status = 0;
        uint16_t length = 0;
        ReceiveFrame(status, nullptr, length, 0, 1000, 1000, true);
    }
    if (cardState == csNoCard) throw CommsException(swNoCardInReader);
}

// ---- EM-Marin ----------------------------------------------------------------------------------

namespace {
constexpr uint32_t kKitWaits = 100;  // times 10 ms for DSR to change
}  // namespace

void EMMarinReader::SetFormat(uint32_t baud) {
    if (port.SetFormat8E2(baud) != srSuccess) throw CommsException(swComPortBusy);
}

void EMMarinReader::SetParity(int parity) {
    if (port.SetParityTwoStop(parity) != srSuccess) throw CommsException(swComPortBusy);
}

void EMMarinReader::Lines(bool rts, bool dtr) {
    if (rts) port.SetRts();
    else port.ClearRts();
    if (dtr) port.SetDtr();
    else port.ClearDtr();
}

void EMMarinReader::KitCommand(uint8_t command) {
    if (port.WriteByte(command) != srSuccess) throw CommsException(swNoCardReader);
}

bool EMMarinReader::ProbeModemLines() {
    Lines(true, true);
    if (port.Cts()) {
        port.Pause(100);
        if (port.Cts()) return false;
    }
    port.ClearRts();
    if (!port.Cts()) {
        port.Pause(100);
        if (!port.Cts()) return false;
    }
    Lines(true, false);
    return true;
}

void EMMarinReader::PowerOffCard() {
    SetFormat(115200);
    Lines(true, true);
    KitCommand(0xDF);
    bool on = false;
    for (uint32_t i = 0; i < kKitWaits && !on; ++i) {
        port.Pause(10);
        on = port.Dsr();
    }
    if (!on) throw CommsException(swCardReaderError);
    port.ClearDtr();
    highSpeed = false;
    SetFormat(9600);
    try {
        ReceiveCardByte(50);
    } catch (const CommsException&) {
        // Nothing more on the line.
    }
    cardState = csCardPresent;
}

void EMMarinReader::PrepareActivation() {
    if (!port.Dsr()) return;
    if (!highSpeed) SetFormat(115200);
    Lines(true, false);
    KitCommand(0x9B);
    bool off = false;
    for (uint32_t i = 0; i < kKitWaits && !off; ++i) {
        port.Pause(10);
        off = !port.Dsr();
    }
    if (!off) throw CommsException(swCardReaderError);
    if (!highSpeed) SetFormat(9600);
}

void EMMarinReader::ToggleSpeed() {
    SetFormat(115200);
    Lines(false, false);
    KitCommand(0x13);
    port.Pause(10);
    Lines(true, false);
}

void EMMarinReader::EnterHighSpeed() {
    if (!highSpeed) ToggleSpeed();
    highSpeed = true;
}

void EMMarinReader::LeaveHighSpeed() {
    if (!highSpeed) return;
    ToggleSpeed();
    SetFormat(9600);
    highSpeed = false;
}

void EMMarinReader::ReadLine(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) {
    if (port.Read(buffer, count, std::max(first, kCardLineMinimum),
                  std::max(between, kCardLineMinimum)) != srSuccess) {
        // Missing or damaged characters: what follows them belongs to no later exchange.
        port.PurgeInput();
        throw CommsException(swCardTimedOut);
    }
}

void EMMarinReader::ReceiveExact(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) {
    ReadLine(buffer, count, first, between);
    if (inverseConvention) ConvertInverseConvention(buffer, count);
}

uint8_t EMMarinReader::ReceiveCardByte(uint32_t timeout) {
    uint8_t byte = 0;
    ReceiveExact(&byte, 1, timeout, timeout);
    return byte;
}

void EMMarinReader::WriteEchoed(const uint8_t* line, size_t count) {
    if (port.Write(line, count) != srSuccess) throw CommsException(swNoCardReader);
    uint8_t echo[16];
    ReadLine(echo, count, 20, 20);
    if (std::memcmp(echo, line, count) != 0) {
        port.PurgeInput();
        throw CommsException(swCardReaderError);
    }
}

void EMMarinReader::SendEcho(const uint8_t* bytes, size_t count) {
    // Translated on a copy, so that a caller that sends its buffer again sends the same bytes.
    std::vector<uint8_t> line(bytes, bytes + count);
    if (inverseConvention) ConvertInverseConvention(line.data(), count);
    // The card sends nothing unasked: bytes waiting now (beyond an earlier answer) would be taken
    // for the echo or for this command's answer.
    port.PurgeInput();
    size_t at = 0;
    if (shortFrame) {
        shortFrame = false;
        if (count > 0) {
            SetParity(spOdd);
            WriteEchoed(line.data(), 1);
            port.DiscardInput(100, 100);
            SetParity(spEven);
            at = 1;
        }
    }
    // Chunks of at most 16 bytes; the last byte always goes alone.
    while (at < count) {
        const size_t remaining = count - at;
        const size_t chunk = remaining == 1 ? 1 : remaining <= 16 ? remaining - 1 : 16;
        WriteEchoed(line.data() + at, chunk);
        at += chunk;
    }
}

void EMMarinReader::SendRaw(const uint8_t* bytes, size_t count) {
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    ReportTraffic(bytes, int(count), ctSent);
    SendEcho(bytes, count);
}

void EMMarinReader::ReadAtr() {
    inverseConvention = false;
    if (ProtocolOverride.load() != 0) {
        atrLength = 0;
        try {
            for (;;) ReceiveCardByte(100);
        } catch (const CommsException&) {
            // The line is silent: the ATR is not used.
        }
        return;
    }
    uint8_t ts = 0;
    do {
        ts = ReceiveCardByte(1000);
    } while (ts != 0x3B && ts != 0x03);
    if (ts == 0x03) {
        // 3F as it reads in the direct convention.
        inverseConvention = true;
        ConvertInverseConvention(&ts, 1);
        SetParity(spOdd);
    }
    atr[0] = ts;
    atrLength = 1;
    while (!CheckAtrStructure(atr, atrLength)) {
        if (atrLength == MaxAtrLength) throw CommsException(swBadATR);
        atr[atrLength] = ReceiveCardByte(1000);
        ++atrLength;
    }
}

void EMMarinReader::ActivateCard(bool high) {
    if (cardState == csCardPulled) cardState = csNoCard;
    if (cardState == csCardReset) cardState = csCardPresent;
    CheckCard();
    PowerOffCard();
    port.Pause(10);
    if (high) EnterHighSpeed();
    else LeaveHighSpeed();
    PrepareActivation();
    port.Pause(10);
    Lines(false, true);
    KitCommand(0x57);
    ReadAtr();
    Lines(true, false);
}

void EMMarinReader::FinishReset() {
    T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
    protocol->reader = this;
    port.Pause(20);
    T0T1Protocol::NegotiatePps(protocol, 0x102);
    if (protocol->baudRate == 115200) {
        EnterHighSpeed();
        if (protocol->protocolNumber == 1) {
            // S(IFS request) with IFS 11; the card's answer is not examined.
            const uint8_t ifs[] = {0x00, 0xC1, 0x01, 0x0B, 0xCB};
            uint8_t answer[sizeof ifs];
            uint16_t expected = sizeof answer;
            ExchangeRaw(ifs, sizeof ifs, answer, expected, 200, 200);
        }
    }
    cardState = csCardReset;
}

void EMMarinReader::Open() {
    protocol.reset();
    name.clear();
    SetFormat(9600);
    if (!ProbeModemLines()) throw CommsException(swNoCardReader);
    port.DiscardInput(50, 50);
    highSpeed = false;
    name = "EM-Marin EMSK4600";
    shortFrame = false;
}

void EMMarinReader::ResetCard() {
    ActivateCard(false);
    FinishReset();
}

void EMMarinReader::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (!protocol) throw CommsException(swCardNotReset);
    protocol->Transmit(buffer, length, capacity);
}

void EMMarinReader::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                                    uint16_t& receivedLength, uint16_t capacity,
                                    uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    receivedLength = 0;
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    ReportTraffic(block, length, ctSent);
    SendEcho(block, length);
    ReceiveT1Block(receive, receivedLength, capacity, blockWaitingTime, characterWaitingTime);
}

void EMMarinReader::ExchangeRaw(const uint8_t* bytes, uint16_t length, uint8_t* receive,
                                uint16_t& receivedLength, uint32_t firstByteTimeout,
                                uint32_t interByteTimeout) {
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    ReportTraffic(bytes, length, ctSent);
    SendEcho(bytes, length);
    if (receivedLength == 0) {
        port.Pause(250);
        return;
    }
    ReceiveExact(receive, receivedLength, firstByteTimeout, interByteTimeout);
    ReportTraffic(receive, receivedLength, ctReceived);
}

void EMMarinReader::ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                                uint16_t& answerLength, uint32_t firstByteTimeout,
                                uint32_t interByteTimeout) {
    if (answerLength < 4) throw CommsException(swCardReaderError);
    SendEcho(request, length);
    ReceivePpsAnswer(answer, answerLength, firstByteTimeout, interByteTimeout);
}

void EMMarinReader::MarkShortFrame() { shortFrame = true; }

void EMMarinReader::CheckCard() {
    if (!port.Dcd()) {
        cardState = csNoCard;
        throw CommsException(swNoCardInReader);
    }
    if (cardState != csCardReset) cardState = csCardPresent;
}

void EMMarinReader::PowerDown() {
    if (name.empty()) return;
    try {
        PowerOffCard();
        port.ClearRts();
        port.ClearDtr();
    } catch (const CommsException&) {
        // The reader goes away whether or not the kit still answers.
    }
}

// ---- GemCore -----------------------------------------------------------------------------------

namespace {
constexpr uint8_t kGemCoreHeader = 0x60;
}  // namespace

void GemCore::SendFrame(const uint8_t* data, size_t count) {
    if (count > 255) throw CommsException(swCommandTooLong);
    // Whatever waits now is no answer to this frame (stray characters, the rest of a broken
    // frame): read as the answer it would shift every later one.
    port.PurgeInput();
    HexFrameWriter frame;
    frame.Put(kGemCoreHeader);
    frame.Put(uint8_t(count));
    frame.Put(data, count);
    frame.PutCheck();
    frame.characters.push_back(kEtx);
    if (port.Write(frame.characters.data(), frame.characters.size()) != srSuccess)
        throw CommsException(swNoCardReader);
}

uint8_t GemCore::ReceiveHexByte(uint32_t timeout) {
    uint8_t characters[2];
    for (uint8_t& c : characters)
        if (port.ReadByte(&c, timeout) != srSuccess) throw CommsException(swCardTimedOut);
    const uint8_t byte = HexPair(characters, false);
    check ^= byte;
    return byte;
}

void GemCore::ReceiveResponse(uint8_t* data, uint16_t& length, uint16_t capacity, uint32_t first,
                              uint32_t between) {
    first = std::max(first, kCardLineMinimum);
    between = std::max(between, kCardLineMinimum);
    uint8_t status = 0;
    try {
        check = 0;
        if (ReceiveHexByte(first) != kGemCoreHeader) throw CommsException(swCardReaderError);
        const uint8_t count = ReceiveHexByte(between);
        if (count == 0) throw CommsException(swCardReaderError);
        length = uint16_t(count - 1);
        status = ReceiveHexByte(between);
        for (uint16_t i = 0; i < length; ++i) {
            const uint8_t byte = ReceiveHexByte(between);
            if (i < capacity) data[i] = byte;
        }
        ReceiveHexByte(between);
        if (check != 0) throw CommsException(swCardReaderError);
        uint8_t etx = 0;
        const int result = port.ReadByte(&etx, between);
        if (result == srTimeout) throw CommsException(swCardTimedOut);
        if (result != srSuccess) throw CommsException(swComPortBusy);
        if (etx != kEtx) throw CommsException(swCardReaderError);
    } catch (const CommsException&) {
        // A broken frame: its rest must not be read as the next answer.
        port.PurgeInput();
        throw;
    }

    switch (status) {
        case 0x00:
        case 0xE7:
            return;
        case 0x05:
        case 0x1B:
            throw CommsException(swResponseTooLong);
        case 0x10:
        case 0xA4:
            throw CommsException(swT1Error);
        case 0x12:
            throw CommsException(swCommandTooLong);
        case 0x15:
            throw CommsException(swCardNotReset);
        case 0x1D:
        case 0xA0:
            throw CommsException(swBadATR);
        case 0xA1:
        case 0xA3:
            if (!protocol) throw CommsException(swCardError);
            throw CommsException(protocol->protocolNumber == 1 ? swT1Error : swT0Error);
        case 0xA2:
            throw CommsException(swCardTimedOut);
        case 0xE4:
        case 0xE5:
            throw CommsException(swT0Error);
        case 0xF7:
        case 0xFB:
            cardState = csCardPulled;
            throw CommsException(swCardPulled);
        case 0xF8:
            throw CommsException(swCardError);
        default:
            throw CommsException(swCardReaderError);
    }
}

void GemCore::Open() {
    if (port.SetFormat8N1(9600, false, 1) != srSuccess) throw CommsException(swComPortBusy);
    const uint8_t version[] = {0x22, 0x05, 0x3F, 0xE0, 0x10};
    SendFrame(version, sizeof version);
    uint8_t text[25];
    uint16_t length = 0;
    ReceiveResponse(text, length, sizeof text, 2000, 1000);
    name.assign(reinterpret_cast<const char*>(text), std::min<size_t>(length, sizeof text));
}

void GemCore::ResetCard() {
    if (cardState == csCardPulled) cardState = csNoCard;
    if (cardState == csCardReset) cardState = csCardPresent;
    const uint8_t powerUp[] = {0x12, 0x21};
    SendFrame(powerUp, sizeof powerUp);
    uint16_t length = 0;
    atrLength = 0;
    ReceiveResponse(atr, length, MaxAtrLength, 5000, 1000);
    if (length > MaxAtrLength) throw CommsException(swBadATR);
    atrLength = length;
    if (atrLength > 1) atr[1] |= 0xF0;

    const uint8_t statusCommand[] = {0x17};
    SendFrame(statusCommand, sizeof statusCommand);
    uint8_t status[6];
    ReceiveResponse(status, length, sizeof status, 5000, 1000);
    if (length != sizeof status || (status[0] & 0x06) != 0x06)
        throw CommsException(swCardReaderError);
    T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number),
                                status[0] & 0x08 ? 1 : 0, false, manager);
    protocol->reader = this;
    cardState = csCardReset;
}

void GemCore::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (!protocol) throw CommsException(swCardNotReset);
    if (protocol->protocolNumber == 0) {
        protocol->Transmit(buffer, length, capacity);
        return;
    }
    // The chip runs the T=1 block protocol: the whole APDU goes out as one exchange.
    const auto& t1 = static_cast<const T1&>(*protocol);
    uint16_t received = 0;
    ExchangeT1Block(buffer, length, buffer, received, capacity, t1.blockWaitingTime,
                    t1.characterWaitingTime);
    if (received > capacity) throw CommsException(swResponseTooLong);
    length = received;
}

void GemCore::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                              uint16_t& receivedLength, uint16_t capacity,
                              uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    ReportTraffic(block, length, ctSent);
    std::vector<uint8_t> frame{0x15};
    frame.insert(frame.end(), block, block + length);
    SendFrame(frame.data(), frame.size());
    ReceiveResponse(receive, receivedLength, capacity, blockWaitingTime, characterWaitingTime);
    ReportTraffic(receive, std::min(receivedLength, capacity), ctReceived);
}

void GemCore::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    const uint8_t frame[6] = {0x13, header[0], header[1], header[2], header[3], 0x00};
    ReportTraffic(frame + 1, 5, ctSent);
    SendFrame(frame, sizeof frame);
    uint16_t length = 0;
    ReceiveResponse(response, length, 2, timeout, timeout);
    if (length != 2) throw CommsException(swT0Error);
    ReportTraffic(response, 2, ctReceived);
}

void GemCore::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    const size_t count = 5 + size_t(header[4]);
    ReportTraffic(header, int(count), ctSent);
    std::vector<uint8_t> frame{0x14};
    frame.insert(frame.end(), header, header + count);
    SendFrame(frame.data(), frame.size());
    uint16_t length = 0;
    ReceiveResponse(response, length, 2, timeout, timeout);
    if (length != 2) throw CommsException(swT0Error);
    ReportTraffic(response, 2, ctReceived);
}

uint16_t GemCore::ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) {
    ReportTraffic(header, 5, ctSent);
    const uint8_t frame[6] = {0x13, header[0], header[1], header[2], header[3], header[4]};
    SendFrame(frame, sizeof frame);
    const uint16_t expected = uint16_t(header[4] + 2);
    uint16_t length = 0;
    ReceiveResponse(receive, length, expected, timeout, timeout);
    if (length != 2 && length != expected)
        throw CommsException(header[4] > 252 ? swResponseTooLong : swT0Error);
    ReportTraffic(receive, length, ctReceived);
    return length;
}

void GemCore::CheckCard() {
    const uint8_t statusCommand[] = {0x17};
    SendFrame(statusCommand, sizeof statusCommand);
    uint8_t status[6];
    uint16_t length = 0;
    ReceiveResponse(status, length, sizeof status, 5000, 1000);
    if (length != sizeof status) throw CommsException(swCardReaderError);
    if (status[0] & 0x04) {
        if (cardState != csCardReset) cardState = csCardPresent;
        return;
    }
    cardState = csNoCard;
    throw CommsException(swNoCardInReader);
}

void GemCore::PowerDown() {
    if (cardState != csCardReset) return;
    try {
        const uint8_t powerDown[] = {0x11};
        SendFrame(powerDown, sizeof powerDown);
        uint16_t length = 0;
        ReceiveResponse(nullptr, length, 0, 5000, 1000);
    } catch (const CommsException&) {
        // The reader goes away whether or not the card could be powered down.
    }
}

}  // namespace cardcomm
