// A reader whose card is a byte script: what the terminal must put on the I/O line and what the
// card answers, in order, as the bytes appear on the line. The reader runs the ATR, the T=0
// procedure bytes, T=1 blocks and PPS on top of two byte operations (send bytes, receive one
// byte with a time-out), as a reader does that sees the card's I/O line. A card whose TS reads
// 03 on the line uses the inverse convention: every byte on the line is then the inverse-
// convention form of the byte the protocol layers see.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "cardcomm/Atr.h"
#include "cardcomm/CardReaderManager.h"
#include "cardcomm/EncryptionParameters.h"
#include "errors/Errors.h"
#include "cardcomm/Reader.h"
#include "testsupport/Bytes.h"
#include "testsupport/T1Block.h"

namespace testsupport {

// The status word that f raises, 0 when it raises none.
inline int StatusOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const cardcomm::CommsException& e) {
        return e.status;
    }
    return 0;
}

// An ATR with its TCK appended (the exclusive-or of T0 to the last byte).
inline Bytes WithTck(Bytes atr) {
    uint8_t x = 0;
    for (size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
    atr.push_back(x);
    return atr;
}

// The bytes as a card of inverse convention puts them on the line.
inline Bytes Inverse(Bytes b) {
    cardcomm::ConvertInverseConvention(b.data(), b.size());
    return b;
}

// Settings of a command source without encryption.
class PlainEncryptionParameters : public cardcomm::EncryptionParameters {
public:
    uint8_t* AlgorithmByte() override { return &algorithm; }
    uint8_t* KeyNumberBytes() override { return keyNumber; }
    uint8_t* PolynomialABytes() override { return polynomialA; }
    uint8_t* PolynomialBBytes() override { return polynomialB; }
    const uint8_t* GetKey(uint8_t, uint16_t& length) override {
        length = 0;
        return nullptr;
    }
    uint16_t GetKeyLength(uint8_t) override { return 0; }

private:
    uint8_t algorithm = 0;
    uint8_t keyNumber[2] = {};
    uint8_t polynomialA[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t polynomialB[4] = {0xFF, 0xFF, 0xFF, 0xFF};
};

// Sends one command through the reader's command path without encryption; the response.
inline Bytes SendPlainCommand(cardcomm::ProcessorCardReader& reader, const Bytes& command) {
    PlainEncryptionParameters plain;
    Bytes buffer = command;
    buffer.resize(600);
    uint16_t length = uint16_t(command.size());
    reader.SendCommand(plain, buffer.data(), length, uint16_t(buffer.size()));
    buffer.resize(length);
    return buffer;
}

class ScriptedCardReader : public cardcomm::ProcessorCardReader {
public:
    struct Step {
        bool fromTerminal;
        Bytes bytes;  // as on the line
    };

    // The terminal must put these bytes on the line next.
    void Expect(const Bytes& bytes) { script.push_back({true, bytes}); }
    // The card puts these bytes on the line.
    void Reply(const Bytes& bytes) { script.push_back({false, bytes}); }

    bool ScriptDone() const { return script.empty(); }

    // False: the script holds only the card's bytes, and whatever the terminal sends is taken
    // without comparison (for driving the protocols with arbitrary card answers).
    bool checkTerminal = true;

    // ---- The two byte operations of the line ---------------------------------------------------
    void SendBytes(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t onLine = bytes[i];
            if (inverse) cardcomm::ConvertInverseConvention(&onLine, 1);
            line.push_back(onLine);
            if (!checkTerminal) continue;
            if (script.empty() || !script.front().fromTerminal) {
                ADD_FAILURE() << "terminal sent an unexpected byte " << std::hex << int(onLine);
                throw cardcomm::CommsException(cardcomm::swCardTimedOut);
            }
            Step& step = script.front();
            EXPECT_EQ(step.bytes.front(), onLine) << "byte " << sent << " from the terminal";
            ++sent;
            step.bytes.erase(step.bytes.begin());
            if (step.bytes.empty()) script.pop_front();
        }
    }

    // The next byte on the line from the card; a card that waits for the terminal (or has
    // nothing left) times out.
    uint8_t ReceiveByte(uint32_t timeout) {
        timeouts.push_back(timeout);
        if (script.empty() || script.front().fromTerminal) throw cardcomm::CommsException(cardcomm::swCardTimedOut);
        Step& step = script.front();
        uint8_t b = step.bytes.front();
        step.bytes.erase(step.bytes.begin());
        if (step.bytes.empty()) script.pop_front();
        return b;
    }

    // ---- CardReader ---------------------------------------------------------------------------
    void Open() override { opened = true; }
    void PowerDown() override {
        poweredDown = true;
        cardState = csNoCard;
    }
    void CheckCard() override {
        if (cardState == csNoCard) cardState = csCardPresent;
    }

    // ---- ProcessorCardReader ------------------------------------------------------------------
    // Reads the ATR from the line: TS decides the convention, then T0, the interface bytes, the
    // historical bytes and TCK as announced; never more than 33 bytes.
    void ResetCard() override {
        inverse = false;
        atrLength = 0;
        uint8_t ts = ReceiveByte(1000);
        if (ts == 0x03) {
            inverse = true;
            cardcomm::ConvertInverseConvention(&ts, 1);
        } else if (ts != 0x3B) {
            throw cardcomm::CommsException(cardcomm::swBadATR);
        }
        Store(ts);
        const uint8_t t0 = Next();
        uint8_t y = t0 >> 4;
        bool tck = false;
        for (;;) {
            uint8_t td = 0;
            for (int bit = 0; bit < 4; ++bit) {
                if (!(y & (1 << bit))) continue;
                const uint8_t b = Next();
                if (bit == 3) td = b;
            }
            if (!(y & 8)) break;
            if (td & 0x0F) tck = true;
            y = td >> 4;
        }
        for (int i = 0; i < (t0 & 0x0F); ++i) Next();
        if (tck) Next();
        cardcomm::T0T1Protocol::CreateFromAtr(atr, atrLength, protocol, uint16_t(number), requestedProtocol, true, manager);
        protocol->reader = this;
        cardState = csCardReset;
    }

    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        if (!protocol) throw cardcomm::CommsException(cardcomm::swCardNotReset);
        protocol->Transmit(buffer, length, capacity);
    }

    void SendT0Header(const uint8_t* header, uint8_t* response, uint32_t timeout) override {
        headers.push_back(Bytes(header, header + 5));
        SendBytes(header, 5);
        for (;;) {
            const uint8_t b = Receive(timeout);
            if (b == 0x60 || b == header[1] || b == (header[1] ^ 0x01)) continue;
            if (!IsSw1(b)) throw cardcomm::CommsException(cardcomm::swT0Error);
            response[0] = b;
            response[1] = Receive(timeout);
            return;
        }
    }

    void SendT0Data(const uint8_t* header, uint8_t* response, uint32_t timeout) override {
        headers.push_back(Bytes(header, header + 5));
        SendBytes(header, 5);
        const uint8_t ins = header[1];
        size_t at = 0;
        const size_t count = header[4];
        for (;;) {
            const uint8_t b = Receive(timeout);
            if (b == 0x60) continue;
            if (IsSw1(b)) {
                response[0] = b;
                response[1] = Receive(timeout);
                return;
            }
            if (at < count && (b == ins || b == (ins ^ 0x01))) {
                SendBytes(header + 5 + at, count - at);
                at = count;
            } else if (at < count && (b == (ins ^ 0xFF) || b == (ins ^ 0xFE))) {
                SendBytes(header + 5 + at, 1);
                ++at;
            } else {
                throw cardcomm::CommsException(cardcomm::swT0Error);
            }
        }
    }

    uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t timeout) override {
        headers.push_back(Bytes(header, header + 5));
        SendBytes(header, 5);
        const uint8_t ins = header[1];
        const size_t count = header[4] == 0 ? 256 : header[4];
        size_t at = 0;
        for (;;) {
            const uint8_t b = Receive(timeout);
            if (b == 0x60) continue;
            if (IsSw1(b)) {
                receive[at] = b;
                receive[at + 1] = Receive(timeout);
                return uint16_t(at + 2);
            }
            if (at < count && (b == ins || b == (ins ^ 0x01))) {
                while (at < count) receive[at++] = Receive(timeout);
            } else if (at < count && (b == (ins ^ 0xFF) || b == (ins ^ 0xFE))) {
                receive[at++] = Receive(timeout);
            } else {
                throw cardcomm::CommsException(cardcomm::swT0Error);
            }
        }
    }

    void ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                         uint16_t& receivedLength, uint16_t capacity, uint32_t blockWaitingTime,
                         uint32_t characterWaitingTime) override {
        blockWaitingTimes.push_back(blockWaitingTime);
        receivedLength = 0;
        SendBytes(block, length);
        uint8_t head[3];
        head[0] = Receive(blockWaitingTime);
        head[1] = Receive(characterWaitingTime);
        head[2] = Receive(characterWaitingTime);
        const uint16_t total = uint16_t(head[2] + 4);
        for (uint16_t i = 0; i < total; ++i) {
            const uint8_t b = i < 3 ? head[i] : Receive(characterWaitingTime);
            if (i < capacity) receive[i] = b;
        }
        receivedLength = total;
    }

    void ExchangePps(const uint8_t* request, uint16_t length, uint8_t* answer,
                     uint16_t& answerLength, uint32_t firstByteTimeout,
                     uint32_t interByteTimeout) override {
        const uint16_t room = answerLength;
        answerLength = 0;
        SendBytes(request, length);
        uint8_t got[4];
        got[0] = Receive(firstByteTimeout);
        got[1] = Receive(interByteTimeout);
        got[2] = Receive(interByteTimeout);
        uint16_t n = 3;
        if (got[1] & 0x10) got[n++] = Receive(interByteTimeout);
        if (n > room) throw cardcomm::CommsException(cardcomm::swPTSError);
        std::copy(got, got + n, answer);
        answerLength = n;
    }

    void ExtendWaitingTime(uint32_t milliseconds) override { extendedWaits.push_back(milliseconds); }

    std::deque<Step> script;
    bool inverse = false;
    uint8_t requestedProtocol = 255;
    bool opened = false;
    bool poweredDown = false;
    size_t sent = 0;
    Bytes line;                              // every byte the terminal put on the line
    std::vector<Bytes> headers;              // every T=0 header sent
    std::vector<uint32_t> timeouts;          // every byte time-out
    std::vector<uint32_t> blockWaitingTimes; // the block waiting time of every T=1 exchange
    std::vector<uint32_t> extendedWaits;

private:
    static bool IsSw1(uint8_t b) { return ((b & 0xF0) == 0x60 && b != 0x60) || (b & 0xF0) == 0x90; }

    uint8_t Receive(uint32_t timeout) {
        uint8_t b = ReceiveByte(timeout);
        if (inverse) cardcomm::ConvertInverseConvention(&b, 1);
        return b;
    }
    void Store(uint8_t b) {
        if (atrLength >= MaxAtrLength) throw cardcomm::CommsException(cardcomm::swBadATR);
        atr[atrLength++] = b;
    }
    uint8_t Next() {
        const uint8_t b = Receive(1000);
        Store(b);
        return b;
    }
};

// Sends a command through the reader's Transmit in a buffer of the given capacity and returns the
// response.
inline Bytes TransmitThrough(cardcomm::ProcessorCardReader& reader, const Bytes& command, uint16_t capacity = 1000) {
    Bytes buffer = command;
    buffer.resize(std::max<size_t>(capacity, command.size()));
    uint16_t length = uint16_t(command.size());
    reader.Transmit(buffer.data(), length, capacity);
    buffer.resize(length);
    return buffer;
}

}  // namespace testsupport
