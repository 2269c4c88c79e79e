/*
 * Opens a COM port at most once per slot, tells four reader models apart by their modem lines, and
 * runs the T=0 byte exchange for models whose driver sees the card's own bytes. Detection hands
 * the port by reference to the new reader, so the manager's slot must outlive it. The T=0 methods
 * share one pattern: send the header, obey procedure bytes until a status word arrives, then let
 * the model end the exchange. T=1 blocks and PPS answers are read in two steps, because their
 * first bytes tell how many follow.
 */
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

// True for 0x61-0x6F and 0x90-0x9F. 0x60 is left out because in T=0 it is the card's request for
// more time, not a status.
bool IsSw1(uint8_t b) { return ((b & 0xF0) == 0x60 && b != 0x60) || (b & 0xF0) == 0x90; }

// comPort counts from 1, so COM1 uses slot 0; the range is not checked here.
CardReader* OpenSerialReader(CardReaderManager& manager, int comPort) {
    std::unique_ptr<SerialPort>& port = manager.serialPorts[comPort - 1];
    if (!port) {
        auto opened = std::make_unique<SerialPort>(comPort);
        const int result = opened->Open();
        if (result == srAccessDenied) throw CommsException(swComPortBusy);
        if (result != srSuccess) throw CommsException(swInvalidComPort);
        // Stored only after a successful open, so a failed attempt leaves the slot empty and the
        // next call tries again.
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

// CTS is tested first, with DTR off. If it is on, raising RTS separates two models by whether CTS
// stays on. Otherwise DTR is raised and DSR decides. Pondrel is the fallback when neither line
// responds, and it starts with DTR still on.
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

// Ends the exchange before throwing, so that a Trevik leaves transparent mode on this path too.
void CardLineReader::FailT0() {
    EndExchange();
    throw CommsException(swT0Error);
}

void CardLineReader::SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) {
    // P3 goes out as 0 whatever header[4] holds, since no data follows.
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
        // For INS 0xD6, 0xD6 or 0xD7 asks for all remaining data, while 0x29 or 0x28 asks for one
        // byte. Once nothing remains, either kind is an error.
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
    // P3 of 0 means 256 bytes for Trevik but none for EMMarinReader.
    const size_t expected = header[4] != 0 ? header[4] : p3ZeroIsFull ? 256 : 0;
    size_t got = 0;
    for (;;) {
        const uint8_t b = ReceiveProcedureByte(timeout);
        if (b == 0x60) continue;
        if (IsSw1(b)) {
            // The status word lands right behind the data: 16 data bytes put it at offsets 16 and
            // 17, and 18 is returned. The buffer therefore needs two bytes beyond the expected
            // data.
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
    // Four bytes is the shortest block: three of prologue and a one-byte checksum. With LEN 5 the
    // fourth is already data, and five more complete the nine.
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
    // This bit announces PPS1, which makes the answer four bytes, as in FF 11 95 7B.
    if (answer[1] & 0x10) {
        ReceiveExact(answer + 3, 1, interByteTimeout, interByteTimeout);
        answerLength = 4;
    }
}

}  // namespace cardcomm
