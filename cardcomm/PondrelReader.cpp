// The Pondrel serial reader (ASCII-hex frames).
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

// ---- Pondrel -----------------------------------------------------------------------------------

namespace {
constexpr uint16_t kPondrelGreeting = 0xFF00;
constexpr uint16_t kPondrelInserted = 0xFF01;
constexpr uint16_t kPondrelRemoved = 0xFF02;
// Limits the extended length form; the short form cannot exceed 254.
constexpr size_t kPondrelMaxLength = 512;
}  // namespace

// Waiting input is dealt with first, so that the next frame read can be the answer to this
// command.
void Pondrel::SendFrame(uint8_t command, const uint8_t* data, size_t count) {
    DropStrayInput();
    HexFrameWriter frame;
    frame.characters.push_back(kStx);
    frame.Put(0x01);
    frame.Put(command);
    // 0xFF marks the extended form, so 255 cannot be sent short: 254 goes out as FE, 255 as FF 00
    // FF and 258 as FF 01 02.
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

// Folds each decoded byte into check, so every byte the check covers must pass through here
// exactly once.
uint8_t Pondrel::ParseHex(const uint8_t* characters) {
    const uint8_t byte = HexPair(characters, true);
    check ^= byte;
    return byte;
}

// A timeout keeps its own status word because Open reads it as a missing reader.
void Pondrel::ReadCharacters(uint8_t* buffer, size_t count, uint32_t first, uint32_t between) {
    const int result = port.Read(buffer, count, first, between);
    if (result == srTimeout) throw CommsException(swCardTimedOut);
    if (result != srSuccess) throw CommsException(swComPortBusy);
}

// An insertion or removal report that arrived between commands is parsed rather than thrown away,
// which keeps cardState up to date. Other bytes are skipped.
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

// Reads frames until one is an answer; insertion and removal reports ahead of it just update
// cardState. In report mode the caller has already taken the STX, a single report is read, and
// anything else is an error.
void Pondrel::ReceiveFrameOnce(uint16_t& status, uint8_t* data, uint16_t& length,
                               uint16_t capacity, uint32_t first, uint32_t between,
                               bool reportMode) {
    // A short card timeout is raised to the minimum for the line.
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
        // The check is the XOR of the bytes from the address on, so including the check byte
        // itself must give 0: for 01 90 00 00 it is 91.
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
            // Refused before the body buffer is sized from it.
            if (count > kPondrelMaxLength) throw CommsException(swResponseTooLong);
        }
        // Data, check and ETX; data beyond the capacity is decoded for the check and dropped.
        std::vector<uint8_t> body(2 * count + 3);
        // With a count of 2 this reads seven characters: four of data, two of check and the ETX.
        ReadCharacters(body.data(), body.size(), between, between);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = ParseHex(&body[2 * i]);
            // With a capacity of 0 nothing is stored, which is why callers may pass a null data
            // pointer.
            if (i < capacity) data[i] = byte;
        }
        ParseHex(&body[2 * count]);
        if (check != 0 || body[2 * count + 2] != kEtx) throw CommsException(swCardReaderError);
        // This is the count sent, not the count stored. It can exceed capacity, and the callers
        // compare it with what they expected.
        length = uint16_t(count);

        if (status != kPondrelInserted && status != kPondrelRemoved) {
            if (reportMode) throw CommsException(swCardReaderError);
            return;
        }
        if (count != 0) throw CommsException(swCardReaderError);
        if (status == kPondrelInserted) {
            // A pulled card stays marked as pulled even if one is inserted again, so the loss of
            // the reset card is not hidden; CheckCard clears the mark.
            if (cardState != csCardPulled) cardState = csCardPresent;
        } else {
            // Taking out a reset card breaks a session and counts as pulled; otherwise the slot is
            // simply empty.
            cardState = cardState == csCardReset ? csCardPulled : csNoCard;
            // During a card exchange the wait ends here. Outside one, the loop goes on to the
            // answer still due.
            if (!reportMode && transmitting) throw CommsException(swCardPulled);
        }
        if (reportMode) return;
    }
}

// Turns the device's status into an exception, or returns for the two success values. The length
// is left for the caller to judge.
void Pondrel::ReceiveResponse(uint8_t* data, uint16_t& length, uint16_t capacity, uint32_t first,
                              uint32_t between) {
    uint16_t status = 0;
    ReceiveFrame(status, data, length, capacity, first, between, false);
    switch (status) {
        case 0x9000:
        case 0x9001:
            return;
        case 0x6002:
            // The same status means a lost session if the card had been reset, and an empty slot
            // if not.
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
        // Silence after power-up means that no device is attached, not that a card was slow.
        if (e.status == swCardTimedOut) throw CommsException(swNoCardReader);
        throw;
    }
    if (status != kPondrelGreeting || length != 1 || greeting[0] != 0x12)
        throw CommsException(swCardReaderError);
    port.Pause(50);
    cardState = csNoCard;

    const uint8_t speed[] = {0x00, 0x02};
    // The answer to the speed command still arrives at 9600 baud, so the port changes to 28800
    // only after it has been read.
    SendFrame(0x03, speed, sizeof speed);
    ReceiveResponse(nullptr, length, 0, 1000, 1000);
    if (length != 0) throw CommsException(swCardReaderError);
    if (port.SetFormat8N1(28800, false, 1) != srSuccess) throw CommsException(swComPortBusy);

    uint8_t info[16];
    SendFrame(0x01);
    ReceiveResponse(info, length, sizeof info, 1000, 1000);
    if (length != sizeof info) throw CommsException(swCardReaderError);
    // Bit 0 of the last byte tells whether a card is in the slot, which replaces the csNoCard
    // assumed above. The first ten bytes complete the reader's name.
    cardState = info[15] & 0x01 ? csCardPresent : csNoCard;
    name = "Pondrel " + std::string(reinterpret_cast<const char*>(info), 10);
}

// CheckCard comes first: it takes in waiting reports and raises swNoCardInReader for an empty
// slot, so no command is sent without a card.
void Pondrel::ResetCard() {
    CheckCard();
    transmitting = false;
    uint16_t length = 0;
    // A card already reset is powered down first. Its state drops to present, so a failure of the
    // new reset does not leave it marked as reset.
    if (cardState == csCardReset) {
        SendFrame(0x81);
        ReceiveResponse(nullptr, length, 0, 1000, 1000);
        cardState = csCardPresent;
    }
    atrLength = 0;
    SendFrame(0x80);
    ReceiveResponse(atr, length, MaxAtrLength, 5000, 1000);
    // A longer answer was cut to fit atr but still reports its full length, so it is caught here.
    if (length > MaxAtrLength) throw CommsException(swBadATR);
    atrLength = length;
    T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), 255, true, manager);
    protocol->reader = this;
    cardState = csCardReset;
}

void Pondrel::Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) {
    if (!protocol) throw CommsException(swCardNotReset);
    // Makes a removal report raise swCardPulled while an answer is awaited. The flag stays set
    // until Open, ResetCard, CheckCard or PowerDown clears it.
    transmitting = true;
    protocol->Transmit(buffer, length, capacity);
}

void Pondrel::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    // The last two bytes are the count of data sent and the length expected, both 0 here; the
    // traffic report leaves out the second.
    const uint8_t command[6] = {header[0], header[1], header[2], header[3], 0x00, 0x00};
    ReportTraffic(command, 5, ctSent);
    SendFrame(0xA0, command, sizeof command);
    uint16_t length = 0;
    ReceiveResponse(response, length, 2, timeout, timeout);
    if (length != 2) throw CommsException(swT0Error);
    ReportTraffic(response, 2, ctReceived);
}

void Pondrel::SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    // A length byte of 3 reports 8 bytes and sends 9. From 249 data bytes on, the command reaches
    // 255 bytes and SendFrame uses the extended length.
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
    // The card may answer with its status word alone instead of the data: for a length byte of
    // 0x10, either 2 or 18 bytes are accepted.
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
    // receivedLength may exceed what was stored, so the report stops at the capacity.
    ReportTraffic(receive, std::min(receivedLength, capacity), ctReceived);
}

void Pondrel::PowerDown() {
    // Cleared first, so a removal report met below does not raise swCardPulled.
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

// Sends nothing: the state follows from the reports already waiting. A card pulled earlier now
// counts as absent, unless one of them announces a new card.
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

}  // namespace cardcomm
