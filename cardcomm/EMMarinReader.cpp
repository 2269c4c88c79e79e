// The EM-Marin serial reader.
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

// ---- EM-Marin ----------------------------------------------------------------------------------

namespace {
// The waits in PowerOffCard and PrepareActivation thus give up after about one second.
constexpr uint32_t kKitWaits = 100;  // times 10 ms for DSR to change
}  // namespace

void EMMarinReader::SetFormat(uint32_t baud) {
    if (port.SetFormat8E2(baud) != srSuccess) throw CommsException(swComPortBusy);
}

void EMMarinReader::SetParity(int parity) {
    if (port.SetParityTwoStop(parity) != srSuccess) throw CommsException(swComPortBusy);
}

// The four kit commands are each sent under a different setting of the two lines: 0xDF with both
// on, 0x9B with RTS only, 0x57 with DTR only and 0x13 with both off. Change the lines before the
// command byte goes out.
void EMMarinReader::Lines(bool rts, bool dtr) {
    if (rts) port.SetRts();
    else port.ClearRts();
    if (dtr) port.SetDtr();
    else port.ClearDtr();
}

// Kit commands bypass SendEcho: no echo is read back, and the byte is not converted for
// inverse-convention cards.
void EMMarinReader::KitCommand(uint8_t command) {
    if (port.WriteByte(command) != srSuccess) throw CommsException(swNoCardReader);
}

// The kit is recognized by CTS following RTS inverted: low while RTS is on, high once it is off.
// Each level gets a second look after a pause of 100 before the probe fails. Success leaves RTS on
// and DTR off.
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

// DSR coming on confirms the command; PrepareActivation later waits for it to go off again.
// Afterwards the port is at 9600 and highSpeed is cleared, so callers must enter high speed anew.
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
        // Takes up one stray byte if there is one. A timeout is the normal case and also purges
        // the input.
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

// The same command switches in either direction, so highSpeed must match the kit's real state or
// the switch goes the wrong way. The port is left at 115200; LeaveHighSpeed brings it back to
// 9600.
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

// Returns bytes as they came over the line. WriteEchoed needs them so, because it compares with
// data already converted; ReceiveExact adds the conversion for everything else.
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

// A missing byte raises an exception, so a returned 0 was really received.
uint8_t EMMarinReader::ReceiveCardByte(uint32_t timeout) {
    uint8_t byte = 0;
    ReceiveExact(&byte, 1, timeout, timeout);
    return byte;
}

// count must not exceed the 16 bytes of echo; SendEcho cuts its chunks accordingly.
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
        // Cleared before anything is written, so the mark holds for one send only, even if that
        // send fails or is empty.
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
        // 20 bytes go out as 16, 3 and 1; 16 bytes as 15 and 1.
        const size_t chunk = remaining == 1 ? 1 : remaining <= 16 ? remaining - 1 : 16;
        WriteEchoed(line.data() + at, chunk);
        at += chunk;
    }
}

// The traffic report shows the bytes as the caller gave them, before any inverse-convention
// conversion.
void EMMarinReader::SendRaw(const uint8_t* bytes, size_t count) {
    if (cardState == csCardPulled) throw CommsException(swCardPulled);
    ReportTraffic(bytes, int(count), ctSent);
    SendEcho(bytes, count);
}

void EMMarinReader::ReadAtr() {
    // Must be off while TS is awaited, because the loop below compares it unconverted.
    inverseConvention = false;
    if (ProtocolOverride.load() != 0) {
        atrLength = 0;
        try {
            // Only the timeout exception ends this loop, so the whole answer is drained before
            // returning with atrLength 0.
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
        // TS was read before the flag was set, so it is converted by hand: 03 inverted is FC, and
        // with its bits reversed 3F. Later bytes are converted by ReceiveExact.
        ConvertInverseConvention(&ts, 1);
        SetParity(spOdd);
    }
    atr[0] = ts;
    atrLength = 1;
    // The structure check runs before the length test, so an ATR of exactly MaxAtrLength bytes is
    // accepted, while an incomplete one of that length is refused before atr overflows.
    while (!CheckAtrStructure(atr, atrLength)) {
        if (atrLength == MaxAtrLength) throw CommsException(swBadATR);
        atr[atrLength] = ReceiveCardByte(1000);
        ++atrLength;
    }
}

void EMMarinReader::ActivateCard(bool high) {
    // Pulled and reset are withdrawn first: CheckCard would keep the reset state, and a failed
    // activation must not leave the card marked as reset. Only FinishReset sets that state again.
    if (cardState == csCardPulled) cardState = csNoCard;
    if (cardState == csCardReset) cardState = csCardPresent;
    CheckCard();
    PowerOffCard();
    port.Pause(10);
    // PowerOffCard has just cleared highSpeed, so EnterHighSpeed does send the switch command
    // here.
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
    // Set before the negotiation, which is handed only the protocol object and has to reach this
    // reader through it.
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
    // An empty name marks a reader that is not open. It is filled only after the probe succeeds,
    // and PowerDown does nothing without it.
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
    // Set up by FinishReset and dropped by Open, so a reset is needed after each opening before
    // commands can be sent.
    if (!protocol) throw CommsException(swCardNotReset);
    protocol->Transmit(buffer, length, capacity);
}

void EMMarinReader::ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                                    uint16_t& receivedLength, uint16_t capacity,
                                    uint32_t blockWaitingTime, uint32_t characterWaitingTime) {
    // Cleared ahead of every check, so a caller that catches an exception from the sending part
    // finds no leftover length.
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
    // On entry receivedLength is the exact number of bytes expected, not a capacity. With 0
    // nothing is read and a fixed pause stands in for the answer.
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
    // On entry answerLength is the room in answer; a PPS answer that carries PPS1 takes four
    // bytes.
    if (answerLength < 4) throw CommsException(swCardReaderError);
    SendEcho(request, length);
    ReceivePpsAnswer(answer, answerLength, firstByteTimeout, interByteTimeout);
}

void EMMarinReader::MarkShortFrame() { shortFrame = true; }

// DCD signals an inserted card. A card already reset keeps that state, and any other state becomes
// csCardPresent, so the call can be repeated without losing a reset.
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

}  // namespace cardcomm
