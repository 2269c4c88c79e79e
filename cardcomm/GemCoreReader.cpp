// The GemCore serial reader (ASCII-hex frames).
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
#include "cardcomm/SerialHexFrames.h"

namespace cardcomm {

using namespace hexframes;

// ---- GemCore -----------------------------------------------------------------------------------

namespace {
constexpr uint8_t kGemCoreHeader = 0x60;
}  // namespace

// The count travels as a single byte, hence the limit of 255, which includes the reader's command
// byte at the front of data.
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

// Reads two characters as one byte and folds it into check, which ReceiveResponse clears at the
// start of a frame.
uint8_t GemCore::ReceiveHexByte(uint32_t timeout) {
    uint8_t characters[2];
    for (uint8_t& c : characters)
        if (port.ReadByte(&c, timeout) != srSuccess) throw CommsException(swCardTimedOut);
    const uint8_t byte = HexPair(characters, false);
    check ^= byte;
    return byte;
}

// Reads one frame (header, count, status, data, check, ETX) and turns an error status into an
// exception. length reports the full size sent, while at most capacity bytes are stored, so
// callers must compare the two. data may be null when capacity is 0.
void GemCore::ReceiveResponse(uint8_t* data, uint16_t& length, uint16_t capacity, uint32_t first,
                              uint32_t between) {
    first = std::max(first, kCardLineMinimum);
    between = std::max(between, kCardLineMinimum);
    uint8_t status = 0;
    try {
        check = 0;
        if (ReceiveHexByte(first) != kGemCoreHeader) throw CommsException(swCardReaderError);
        const uint8_t count = ReceiveHexByte(between);
        // The count includes the status byte: 3 means 2 data bytes. A count of 0 would wrap length
        // to 65535.
        if (count == 0) throw CommsException(swCardReaderError);
        length = uint16_t(count - 1);
        status = ReceiveHexByte(between);
        for (uint16_t i = 0; i < length; ++i) {
            const uint8_t byte = ReceiveHexByte(between);
            // Excess bytes are still read, because the check covers them and the check byte and
            // ETX come after them.
            if (i < capacity) data[i] = byte;
        }
        ReceiveHexByte(between);
        // The check byte is the XOR of the bytes before it: after 60 01 00 it is 61, and folding
        // that in as well gives 0.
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

    // The whole frame has been read by now, so a failure reported from here on needs no purge.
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
            // The error is named after the running protocol; before the first successful reset
            // there is none to name.
            if (!protocol) throw CommsException(swCardError);
            throw CommsException(protocol->protocolNumber == 1 ? swT1Error : swT0Error);
        case 0xA2:
            throw CommsException(swCardTimedOut);
        case 0xE4:
        case 0xE5:
            throw CommsException(swT0Error);
        case 0xF7:
        case 0xFB:
            // Recorded before the throw, so that PowerDown sends nothing to a missing card and the
            // next ResetCard starts from csNoCard.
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
    // length can exceed the buffer, since ReceiveResponse reports what was sent and not what was
    // stored.
    name.assign(reinterpret_cast<const char*>(text), std::min<size_t>(length, sizeof text));
}

void GemCore::ResetCard() {
    if (cardState == csCardPulled) cardState = csNoCard;
    // The card counts as reset only after every step below has succeeded, so a failure on the way
    // must not leave csCardReset standing.
    if (cardState == csCardReset) cardState = csCardPresent;
    const uint8_t powerUp[] = {0x12, 0x21};
    SendFrame(powerUp, sizeof powerUp);
    uint16_t length = 0;
    // Cleared first, so a failed power-up does not leave the length of an earlier ATR behind.
    atrLength = 0;
    ReceiveResponse(atr, length, MaxAtrLength, 5000, 1000);
    if (length > MaxAtrLength) throw CommsException(swBadATR);
    atrLength = length;
    // The upper four bits of the ATR's second byte, T0, declare TA1 to TD1 present. Setting them
    // turns 0x25 into 0xF5, and the parser then expects all four.
    if (atrLength > 1) atr[1] |= 0xF0;

    const uint8_t statusCommand[] = {0x17};
    SendFrame(statusCommand, sizeof statusCommand);
    uint8_t status[6];
    ReceiveResponse(status, length, sizeof status, 5000, 1000);
    // Both bits of 0x06 are required here, while CheckCard needs only 0x04 for a present card. A
    // first byte of 0x0E passes and hands 1 to CreateFromAtr through bit 0x08; 0x04 alone fails.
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
    // One buffer can serve both directions because the command is copied into a frame before any
    // response byte is stored.
    ExchangeT1Block(buffer, length, buffer, received, capacity, t1.blockWaitingTime,
                    t1.characterWaitingTime);
    if (received > capacity) throw CommsException(swResponseTooLong);
    length = received;
}

void GemCore::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                              uint16_t& receivedLength, uint16_t capacity,
                              uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    ReportTraffic(block, length, ctSent);
    // The command byte uses one of the 255 frame bytes, so a block of more than 254 bytes makes
    // SendFrame throw swCommandTooLong.
    std::vector<uint8_t> frame{0x15};
    frame.insert(frame.end(), block, block + length);
    SendFrame(frame.data(), frame.size());
    ReceiveResponse(receive, receivedLength, capacity, blockWaitingTime, characterWaitingTime);
    ReportTraffic(receive, std::min(receivedLength, capacity), ctReceived);
}

void GemCore::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    // The fifth byte goes out as 0 whatever header[4] holds, and the only accepted answer is SW1
    // SW2.
    const uint8_t frame[6] = {0x13, header[0], header[1], header[2], header[3], 0x00};
    ReportTraffic(frame + 1, 5, ctSent);
    SendFrame(frame, sizeof frame);
    uint16_t length = 0;
    ReceiveResponse(response, length, 2, timeout, timeout);
    if (length != 2) throw CommsException(swT0Error);
    ReportTraffic(response, 2, ctReceived);
}

void GemCore::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    // The header[4] data bytes must directly follow the header in memory. At most 249 fit into a
    // frame (1 + 5 + 249 = 255); with more, SendFrame throws.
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
    // The card may answer with SW1 SW2 alone. A frame holds at most 254 bytes after its status
    // byte, which is 252 data bytes plus SW1 SW2, so for larger requests a wrong length is
    // reported as swResponseTooLong.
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
        // A card that is already reset keeps that state; a mere presence check must not lower it.
        if (cardState != csCardReset) cardState = csCardPresent;
        return;
    }
    // The state changes before the throw, so a later PowerDown does not address an empty reader.
    cardState = csNoCard;
    throw CommsException(swNoCardInReader);
}

void GemCore::PowerDown() {
    if (cardState != csCardReset) return;
    try {
        const uint8_t powerDown[] = {0x11};
        SendFrame(powerDown, sizeof powerDown);
        uint16_t length = 0;
        // With capacity 0 nothing is stored, so the null buffer is allowed; the answer is still
        // read to take it off the line.
        ReceiveResponse(nullptr, length, 0, 5000, 1000);
    } catch (const CommsException&) {
        // The reader goes away whether or not the card could be powered down.
    }
}

}  // namespace cardcomm
